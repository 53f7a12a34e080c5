// What LogStore::append costs its caller: 100000 appends from the main thread into a temporary
// folder, timed without and then with the disk work that the worker does behind them.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include "core/log_store.h"
#include "platform/linux/system_wall_clock.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    constexpr int kAppends = 100000;

    QTemporaryDir folder;
    if (!folder.isValid()) {
        QTextStream(stderr) << "cannot create a temporary folder\n";
        return 1;
    }
    const tando::app::SystemWallClock clock;
    tando::app::LogStore store(folder.path(), clock);
    const QString message = QStringLiteral(
        "[RUNNER] 2025-03-14 09:26:53 [INFO] Apply result for locationID=0x14100000: SUCCESS");

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kAppends; ++i) {
        store.append(message);
    }
    const qint64 appendNs = timer.nsecsElapsed();
    store.drain();
    const qint64 totalNs = timer.nsecsElapsed();

    QTextStream(stdout) << kAppends << " appends from the main thread: "
                        << QString::number(appendNs / 1e6, 'f', 1) << " ms, "
                        << QString::number(double(appendNs) / kAppends, 'f', 0)
                        << " ns per append\n"
                        << "until the worker had written them all: "
                        << QString::number(totalNs / 1e6, 'f', 1) << " ms\n";
    return 0;
}
