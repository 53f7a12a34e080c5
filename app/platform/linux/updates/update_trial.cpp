#include "platform/linux/updates/update_trial.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include <QCoreApplication>
#include <QProcess>

#include "platform/linux/updates/predecessor_exit.h"

namespace tando::app {
namespace {

QString takeVariable(const char* name) {
    const QString value = qEnvironmentVariable(name);
    qunsetenv(name);
    return value;
}

// An inherited descriptor, kept from every child this process starts (the runner among them):
// the supervisor sees the new version end only when no copy of the health descriptor stays
// open, and a runner must not hold the trial lock.
int takeInheritedDescriptor(const char* variable) {
    bool numeric = false;
    const int descriptor = takeVariable(variable).toInt(&numeric);
    if (!numeric || descriptor <= STDERR_FILENO || ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
        return -1;
    }
    return descriptor;
}

// Writes to a pipe whose reader may be gone: the write then fails with EPIPE instead of ending
// this process by SIGPIPE. The signal is blocked for this thread and a pending one taken.
void writeWithoutSigpipe(int descriptor, const QByteArray& bytes) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(descriptor, bytes.constData(), size_t(bytes.size()));
    if (written < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int openFolder(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

int takeTrialLock(const QString& previousPath) {
    const int descriptor = openFolder(previousPath);
    if (descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool isTrialLocked(const QString& previousPath) {
    const int descriptor = openFolder(previousPath);
    if (descriptor < 0) {
        return false;
    }
    const bool locked = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return locked;
}

UpdateTrial::UpdateTrial(int healthDescriptor, int lockDescriptor,
                         std::optional<RolledBackUpdate> rolledBack)
    : healthDescriptor_(healthDescriptor),
      lockDescriptor_(lockDescriptor),
      rolledBack_(std::move(rolledBack)) {}

UpdateTrial::UpdateTrial(UpdateTrial&& other) noexcept
    : healthDescriptor_(std::exchange(other.healthDescriptor_, -1)),
      lockDescriptor_(std::exchange(other.lockDescriptor_, -1)),
      rolledBack_(std::move(other.rolledBack_)) {}

UpdateTrial::~UpdateTrial() {
    for (const int descriptor : {healthDescriptor_, lockDescriptor_}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

UpdateTrial UpdateTrial::takeFromEnvironment() {
    const int health = takeInheritedDescriptor(kHealthDescriptorVariable);
    const int lock = takeInheritedDescriptor(kTrialLockVariable);
    const QString version = takeVariable(kRolledBackVariable);
    const QString reason = takeVariable(kRollbackReasonVariable);
    const bool restored = takeVariable(kRollbackFailedVariable).isEmpty();
    std::optional<RolledBackUpdate> rolledBack;
    if (!version.isEmpty()) {
        rolledBack = RolledBackUpdate{version, reason, restored};
    }
    return UpdateTrial(health, lock, std::move(rolledBack));
}

void UpdateTrial::report(const QByteArray& line) {
    if (healthDescriptor_ < 0) {
        return;
    }
    // A supervisor that has given up, or was ended, no longer reads; the write then fails, and
    // this version carries on.
    writeWithoutSigpipe(healthDescriptor_, line);
    ::close(healthDescriptor_);
    healthDescriptor_ = -1;
}

void UpdateTrial::reportHealthy() {
    report(QByteArray(kHealthyLine));
    if (lockDescriptor_ >= 0) {
        // For every holder at once: the supervisor shares this lock.
        ::flock(lockDescriptor_, LOCK_UN);
        ::close(lockDescriptor_);
        lockDescriptor_ = -1;
    }
}

void UpdateTrial::reportUnhealthy(const QString& reason) {
    QString line = reason;
    line.replace(u'\n', u' ');
    report(kUnhealthyPrefix + line.toUtf8() + '\n');
}

std::optional<QString> launchOnTrial(const QString& bundlePath, const QStringList& arguments) {
    QProcess process;
    // This very program: the swap moved its file, not the running image, which /proc still names.
    process.setProgram(QStringLiteral("/proc/self/exe"));
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kPredecessorPidVariable),
                       QString::number(QCoreApplication::applicationPid()));
    environment.insert(QLatin1String(kTrialBundleVariable), bundlePath);
    process.setProcessEnvironment(environment);
    if (!process.startDetached()) {
        return QStringLiteral("The update's supervisor could not be started: %1")
            .arg(process.errorString());
    }
    return std::nullopt;
}

}  // namespace tando::app
