#include "platform/linux/updates/update_trial_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <chrono>
#include <vector>

#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_swap.h"
#include "platform/linux/updates/update_trial.h"

extern char** environ;

namespace tando::app {
namespace {

// A new version starts its runner, hears its first state and sees it stay up, and opens its
// instance channel well within this; one that has not by then hangs at start.
constexpr std::chrono::seconds kHealthyWithin{20};

const QString kProgramInBundle = QStringLiteral("/bin/TandoCameraCalibration");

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

struct TrialOutcome {
    enum class Kind { Healthy, QuitByUser, Failed } kind;
    QString reason;  // why it failed
};

// Waits for the started version's report. A version that reported a failure is given the rest
// of the time to end by itself.
TrialOutcome awaitHealth(pid_t child, int report) {
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const auto deadline = std::chrono::steady_clock::now() + kHealthyWithin;
    QByteArray received;
    QString failure;
    pollfd watched[2] = {{report, POLLIN, 0}, {ended, POLLIN, 0}};
    const auto finish = [&](TrialOutcome outcome) {
        ::close(ended);
        return outcome;
    };
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline only what has already arrived is read.
        const int ready = ::poll(watched, 2, static_cast<int>(std::max<qint64>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (watched[0].revents != 0) {
            char bytes[256];
            const ssize_t count = ::read(report, bytes, sizeof bytes);
            if (count > 0) {
                received.append(bytes, count);
                if (received.contains(kHealthyLine)) {
                    return finish({TrialOutcome::Kind::Healthy, {}});
                }
                const qsizetype unhealthy = received.indexOf(kUnhealthyPrefix);
                const qsizetype end = received.indexOf('\n', unhealthy);
                if (unhealthy >= 0 && end > unhealthy && failure.isEmpty()) {
                    const qsizetype from = unhealthy + qsizetype(sizeof(kUnhealthyPrefix)) - 1;
                    failure = QString::fromUtf8(received.mid(from, end - from));
                }
            } else {
                watched[0].fd = -1;  // closed: only the process's end is left to see
            }
        }
        if (watched[1].revents != 0) {
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!failure.isEmpty()) {
                return finish({TrialOutcome::Kind::Failed, failure});
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return finish({TrialOutcome::Kind::QuitByUser, {}});
            }
            return finish(
                {TrialOutcome::Kind::Failed,
                 describeEnd(status) + QStringLiteral(" before it reported itself running")});
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!failure.isEmpty()) {
        return finish({TrialOutcome::Kind::Failed, failure});
    }
    return finish({TrialOutcome::Kind::Failed,
                   QStringLiteral("it did not report itself running within %1 s, and was stopped")
                       .arg(kHealthyWithin.count())});
}

// Hands a descriptor to the child about to be started, under the given variable.
void passDescriptor(int descriptor, const char* variable) {
    ::fcntl(descriptor, F_SETFD, 0);
    ::setenv(variable, QByteArray::number(descriptor).constData(), 1);
}

void keepDescriptor(int descriptor, const char* variable) {
    ::unsetenv(variable);
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

// Starts the bundle's application with the write end of a pipe and the trial lock, and waits
// for its report.
TrialOutcome runOnTrial(const QString& bundle, int lock, int argc, char** argv) {
    const QByteArray program = QFile::encodeName(bundle + kProgramInBundle);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {TrialOutcome::Kind::Failed,
                QStringLiteral("it could not be given a pipe: %1").arg(qt_error_string(errno))};
    }
    // Only the write end goes to the new version; this process is the only thread.
    passDescriptor(ends[1], kHealthDescriptorVariable);
    if (lock >= 0) {
        passDescriptor(lock, kTrialLockVariable);
    }
    std::vector<char*> arguments = programArguments(program, argc, argv);
    pid_t child = 0;
    const int spawnError =
        ::posix_spawn(&child, program.constData(), nullptr, nullptr, arguments.data(), environ);
    ::unsetenv(kHealthDescriptorVariable);
    if (lock >= 0) {
        keepDescriptor(lock, kTrialLockVariable);
    }
    ::close(ends[1]);
    const TrialOutcome outcome =
        spawnError == 0
            ? awaitHealth(child, ends[0])
            : TrialOutcome{
                  TrialOutcome::Kind::Failed,
                  QStringLiteral("it could not be started: %1").arg(qt_error_string(spawnError))};
    ::close(ends[0]);
    return outcome;
}

// The bundle whose trial a quit interrupted, when this process is an ordinary start of it.
QString interruptedTrialBundle() {
    if (qEnvironmentVariableIsSet(kHealthDescriptorVariable)) {
        return QString();
    }
    const QFileInfo program(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    const QString bundle = QFileInfo(program.absolutePath()).absolutePath();
    if (program.absoluteFilePath() != bundle + kProgramInBundle) {
        return QString();
    }
    const BundleFolders folders = BundleFolders::beside(bundle);
    if (!completeBundleVersion(folders.previous) || !completeBundleVersion(folders.bundle) ||
        isTrialLocked(folders.previous)) {
        return QString();
    }
    return bundle;
}

}  // namespace

std::optional<int> superviseUpdateTrialIfAsked(int argc, char** argv,
                                               const TrialSupervision& supervision) {
    QString bundle = qEnvironmentVariable(kTrialBundleVariable);
    if (bundle.isEmpty()) {
        bundle = interruptedTrialBundle();
        if (bundle.isEmpty()) {
            return std::nullopt;
        }
    }
    ::unsetenv(kTrialBundleVariable);
    const BundleFolders folders = BundleFolders::beside(bundle);
    // Held until this process ends or becomes the old version again, and shared with the new
    // version, which lets go of it once healthy.
    const int lock = takeTrialLock(folders.previous);
    // Until the old version has closed its instance channel the new one would take it for a
    // running helper.
    awaitPredecessorExit(QProcessEnvironment::systemEnvironment(),
                         supervision.predecessorExitLimit);
    ::unsetenv(kPredecessorPidVariable);

    const QString version = completeBundleVersion(folders.bundle).value_or(QStringLiteral("?"));
    const TrialOutcome outcome = runOnTrial(folders.bundle, lock, argc, argv);
    if (outcome.kind != TrialOutcome::Kind::Failed) {
        return 0;
    }
    QString reason = outcome.reason;
    const std::optional<QString> previousVersion = completeBundleVersion(folders.previous);
    std::optional<QString> error = swapBackPrevious(folders);
    if (!error && (!previousVersion || completeBundleVersion(folders.bundle) != previousVersion)) {
        error = QStringLiteral("%1 holds no complete earlier version").arg(folders.previous);
    }
    if (error) {
        // The program in the bundle is still the new version; it runs on rather than nothing.
        reason += QStringLiteral("; the previous version could not be put back: ") + *error;
        ::setenv(kRollbackFailedVariable, "1", 1);
    }
    // The program now in the bundle becomes the helper again and logs what happened.
    ::setenv(kRolledBackVariable, version.toUtf8().constData(), 1);
    ::setenv(kRollbackReasonVariable, reason.toUtf8().constData(), 1);
    if (lock >= 0) {
        ::close(lock);
    }
    const QByteArray program = QFile::encodeName(folders.bundle + kProgramInBundle);
    std::vector<char*> arguments = programArguments(program, argc, argv);
    ::execv(program.constData(), arguments.data());
    return 1;
}

}  // namespace tando::app
