#include "platform/linux/updates/update_trial.h"

#include <fcntl.h>
#include <unistd.h>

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

// The inherited descriptor, kept from every child this process starts (the runner among them):
// the supervisor sees the new version end only when no copy of it stays open.
int takeHealthDescriptor() {
    bool numeric = false;
    const int descriptor = takeVariable(kHealthDescriptorVariable).toInt(&numeric);
    if (!numeric || descriptor <= STDERR_FILENO || ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
        return -1;
    }
    return descriptor;
}

}  // namespace

UpdateTrial::UpdateTrial(int healthDescriptor, std::optional<RolledBackUpdate> rolledBack)
    : healthDescriptor_(healthDescriptor), rolledBack_(std::move(rolledBack)) {}

UpdateTrial::UpdateTrial(UpdateTrial&& other) noexcept
    : healthDescriptor_(std::exchange(other.healthDescriptor_, -1)),
      rolledBack_(std::move(other.rolledBack_)) {}

UpdateTrial::~UpdateTrial() {
    if (healthDescriptor_ >= 0) {
        ::close(healthDescriptor_);
    }
}

UpdateTrial UpdateTrial::takeFromEnvironment() {
    const int descriptor = takeHealthDescriptor();
    const QString version = takeVariable(kRolledBackVariable);
    const QString reason = takeVariable(kRollbackReasonVariable);
    std::optional<RolledBackUpdate> rolledBack;
    if (!version.isEmpty()) {
        rolledBack = RolledBackUpdate{version, reason};
    }
    return UpdateTrial(descriptor, std::move(rolledBack));
}

void UpdateTrial::reportHealthy() {
    if (healthDescriptor_ < 0) {
        return;
    }
    // A supervisor that has given up no longer reads; the write then fails, and that is fine.
    [[maybe_unused]] const auto written =
        ::write(healthDescriptor_, kHealthyLine, sizeof(kHealthyLine) - 1);
    ::close(healthDescriptor_);
    healthDescriptor_ = -1;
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
