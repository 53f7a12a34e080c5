#include "platform/linux/updates/update_trial_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <chrono>
#include <vector>

#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_swap.h"
#include "platform/linux/updates/predecessor_exit.h"
#include "platform/linux/updates/update_trial.h"

extern char** environ;

namespace tando::app {
namespace {

// As long as the new version waits for the old one before it asks whether the helper runs.
constexpr std::chrono::seconds kPredecessorExitLimit{30};
// A new version starts its runner and opens its instance channel well within this; one that has
// not by then hangs at start.
constexpr std::chrono::seconds kHealthyWithin{20};

// The application's arguments, with the program named as it lies in the bundle.
std::vector<char*> programArguments(const QByteArray& program, int argc, char** argv) {
    std::vector<char*> arguments{const_cast<char*>(program.constData())};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    return arguments;
}

QString describeEnd(int status) {
    if (WIFEXITED(status)) {
        return QStringLiteral("it exited with status %1").arg(WEXITSTATUS(status));
    }
    return QStringLiteral("it was ended by signal %1").arg(WTERMSIG(status));
}

// Waits for the started version's report of health. Empty when it came; otherwise why not.
QString awaitHealth(pid_t child, int report) {
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const auto deadline = std::chrono::steady_clock::now() + kHealthyWithin;
    QByteArray received;
    pollfd watched[2] = {{report, POLLIN, 0}, {ended, POLLIN, 0}};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = left.count() > 0 ? ::poll(watched, 2, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (watched[0].revents != 0) {
            char bytes[64];
            const ssize_t count = ::read(report, bytes, sizeof bytes);
            if (count > 0) {
                received.append(bytes, count);
                if (received.contains(kHealthyLine)) {
                    ::close(ended);
                    return QString();
                }
            } else {
                watched[0].fd = -1;  // closed: only the process's end is left to see
            }
        }
        if (watched[1].revents != 0) {
            int status = 0;
            ::waitpid(child, &status, 0);
            ::close(ended);
            return describeEnd(status) + QStringLiteral(" before it reported itself running");
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ended);
    return QStringLiteral("it did not report itself running within %1 s, and was stopped")
        .arg(kHealthyWithin.count());
}

// Starts the bundle's application with the write end of a pipe; empty when it reported health.
QString runOnTrial(const QString& bundle, int argc, char** argv) {
    const QByteArray program =
        QFile::encodeName(bundle + QStringLiteral("/bin/TandoCameraCalibration"));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return QStringLiteral("it could not be given a pipe: %1").arg(qt_error_string(errno));
    }
    // Only the write end goes to the new version; this process is the only thread.
    ::fcntl(ends[1], F_SETFD, 0);
    ::setenv(kHealthDescriptorVariable, QByteArray::number(ends[1]).constData(), 1);
    std::vector<char*> arguments = programArguments(program, argc, argv);
    pid_t child = 0;
    const int spawnError =
        ::posix_spawn(&child, program.constData(), nullptr, nullptr, arguments.data(), environ);
    ::unsetenv(kHealthDescriptorVariable);
    ::close(ends[1]);
    const QString outcome =
        spawnError == 0
            ? awaitHealth(child, ends[0])
            : QStringLiteral("it could not be started: %1").arg(qt_error_string(spawnError));
    ::close(ends[0]);
    return outcome;
}

}  // namespace

std::optional<int> superviseUpdateTrialIfAsked(int argc, char** argv) {
    const QString bundle = qEnvironmentVariable(kTrialBundleVariable);
    if (bundle.isEmpty()) {
        return std::nullopt;
    }
    ::unsetenv(kTrialBundleVariable);
    const BundleFolders folders = BundleFolders::beside(bundle);
    // Until the old version has closed its instance channel the new one would take it for a
    // running helper.
    waitForPredecessorExit(QProcessEnvironment::systemEnvironment(), kPredecessorExitLimit);
    ::unsetenv(kPredecessorPidVariable);

    const QString version = completeBundleVersion(folders.bundle).value_or(QStringLiteral("?"));
    QString reason = runOnTrial(folders.bundle, argc, argv);
    if (reason.isEmpty()) {
        return 0;
    }
    if (auto error = swapBackPrevious(folders)) {
        reason += QStringLiteral("; the previous version could not be put back: ") + *error;
    }
    // This program is the old version: it becomes the helper again and logs what happened.
    ::setenv(kRolledBackVariable, version.toUtf8().constData(), 1);
    ::setenv(kRollbackReasonVariable, reason.toUtf8().constData(), 1);
    const QByteArray program =
        QFile::encodeName(folders.bundle + QStringLiteral("/bin/TandoCameraCalibration"));
    std::vector<char*> arguments = programArguments(program, argc, argv);
    ::execv("/proc/self/exe", arguments.data());
    return 1;
}

}  // namespace tando::app
