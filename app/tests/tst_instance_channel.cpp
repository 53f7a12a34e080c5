/*
 * Checks the local socket by which a second launch reaches the running instance. One channel
 * listens on a path, another asks on the same path, and the listener reports the request as a
 * signal once its event loop runs. With no listener the ask must fail, even if a socket file
 * exists.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "shell/instance_channel.h"

using namespace tando::app;

class TestInstanceChannel : public QObject {
    Q_OBJECT

  private slots:
    void secondLaunchAsksTheFirstToOpenItsPanel();
    void nobodyListening();
    void socketLeftBehindIsTakenOver();
};

void TestInstanceChannel::secondLaunchAsksTheFirstToOpenItsPanel() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
    InstanceChannel first(path);
    QString error;
    QVERIFY2(first.listen(&error), qPrintable(error));
    QSignalSpy opened(&first, &InstanceChannel::openPanelRequested);

    InstanceChannel second(path);
    QVERIFY(second.askRunningInstanceToOpenPanel());
    // Waits for an emission that comes after this call, so the request must still be undelivered
    // when the ask returns.
    QVERIFY(opened.wait());
    QCOMPARE(opened.count(), 1);
}

void TestInstanceChannel::nobodyListening() {
    QTemporaryDir dir;
    InstanceChannel channel(dir.filePath(QStringLiteral("instance.sock")));
    QVERIFY(!channel.askRunningInstanceToOpenPanel());
}

void TestInstanceChannel::socketLeftBehindIsTakenOver() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
    // An instance that died leaves its socket file behind; nobody answers on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), native.size());
    // Binding creates the socket file, and closing the descriptor does not remove it. Since listen
    // was never called on it, a connection is refused although the file exists.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));
    InstanceChannel channel(path);
    QVERIFY(!channel.askRunningInstanceToOpenPanel());
    QString error;
    QVERIFY2(channel.listen(&error), qPrintable(error));
    QSignalSpy opened(&channel, &InstanceChannel::openPanelRequested);
    // The asking channel is a temporary that is destroyed at the end of this line, before the
    // listener handles the request; the request must outlive its sender.
    QVERIFY(InstanceChannel(path).askRunningInstanceToOpenPanel());
    QVERIFY(opened.wait());
}

QTEST_MAIN(TestInstanceChannel)
#include "tst_instance_channel.moc"
