/*
 * Starts a bundle's program as a detached process and passes it this process's id through the
 * environment, so the new one can tell which process to wait for.
 */
#include "platform/linux/updates/bundle_launch.h"

#include <QCoreApplication>
#include <QProcess>

#include "platform/linux/updates/predecessor_exit.h"

namespace tando::app {

std::optional<QString> launchBundleApplication(const QString& bundlePath,
                                               const QStringList& arguments) {
    QProcess process;
    process.setProgram(bundlePath + QStringLiteral("/bin/TandoCameraCalibration"));
    process.setArguments(arguments);
    // Starts from a copy of the current environment, since a set containing just the new variable
    // would replace everything the program otherwise inherits.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kPredecessorPidVariable),
                       QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    // Reports a program that cannot be executed, so the caller can keep the old version.
    if (!process.startDetached()) {
        return QStringLiteral("%1 could not be started: %2")
            .arg(process.program(), process.errorString());
    }
    return std::nullopt;
}

}  // namespace tando::app
