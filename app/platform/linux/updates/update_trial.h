#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace tando::app {

// A new version started by an update runs on trial: the old version's code, left behind as a
// small supervisor, waits for the new one to report itself healthy and otherwise puts the old
// version back and starts it again. These variables carry that between the processes; each
// process removes them from its own environment, so its children never see them.
//   kTrialBundleVariable     set: this process is the supervisor of the bundle at that path
//   kHealthDescriptorVariable the descriptor on which the new version reports itself healthy
//   kRolledBackVariable       the bundle version that was rolled back, in the restarted old one
//   kRollbackReasonVariable   why, for the log
//   kRollbackFailedVariable   set: the previous version could not be put back (the reason says
//                             why), and the version in the bundle runs on
//   kTrialLockVariable        the descriptor that holds the trial lock, shared with the supervisor
inline constexpr char kTrialBundleVariable[] = "TANDO_UPDATE_TRIAL_BUNDLE";
inline constexpr char kHealthDescriptorVariable[] = "TANDO_UPDATE_HEALTH_FD";
inline constexpr char kTrialLockVariable[] = "TANDO_UPDATE_TRIAL_LOCK_FD";
inline constexpr char kRollbackFailedVariable[] = "TANDO_UPDATE_ROLLBACK_FAILED";
inline constexpr char kRolledBackVariable[] = "TANDO_UPDATE_ROLLED_BACK_VERSION";
inline constexpr char kRollbackReasonVariable[] = "TANDO_UPDATE_ROLLBACK_REASON";

// The line a new version writes once its runner has started, reported its first state and
// stayed up for a while, and its instance channel is up.
inline constexpr char kHealthyLine[] = "healthy\n";
// The start of the line a new version writes when its runner failed in that time; the rest of
// the line says how, and the version then ends.
inline constexpr char kUnhealthyPrefix[] = "unhealthy: ";

// The trial lock: held on the previous version's folder by the supervisor and the version on
// trial for as long as the trial lasts, so that no start's clean-up removes the version a
// roll-back needs. Returns the descriptor that holds it, or -1 when the folder is not there or
// another process holds the lock.
int takeTrialLock(const QString& previousPath);
// Whether some process holds the trial lock on the folder at previousPath.
bool isTrialLocked(const QString& previousPath);

// An update that a supervisor rolled back before this process started.
struct RolledBackUpdate {
    QString bundleVersion;
    QString reason;
    bool restored = true;  // false: the previous version could not be put back
};

// What a starting application learns about a trial from its environment, which it takes out of
// the environment as it reads it.
class UpdateTrial {
  public:
    static UpdateTrial takeFromEnvironment();

    UpdateTrial(const UpdateTrial&) = delete;
    UpdateTrial& operator=(const UpdateTrial&) = delete;
    UpdateTrial(UpdateTrial&& other) noexcept;
    UpdateTrial& operator=(UpdateTrial&&) = delete;
    ~UpdateTrial();

    // This process is a new version whose supervisor still waits for its report.
    bool isRunning() const { return healthDescriptor_ >= 0; }
    // Reports this version healthy, once, and lets go of the trial lock; the supervisor then
    // leaves it alone. A supervisor that is gone does not end this process.
    void reportHealthy();
    // Reports this version failed, once, for the supervisor to roll it back; this process
    // should end next.
    void reportUnhealthy(const QString& reason);
    const std::optional<RolledBackUpdate>& rolledBack() const { return rolledBack_; }

  private:
    UpdateTrial(int healthDescriptor, int lockDescriptor,
                std::optional<RolledBackUpdate> rolledBack);
    void report(const QByteArray& line);

    int healthDescriptor_;
    int lockDescriptor_;
    std::optional<RolledBackUpdate> rolledBack_;
};

// Starts the new version of the bundle at bundlePath on trial: a supervisor (this program, which
// the swap has just moved to the previous folder) waits for this process to end, starts the new
// version and stays until it reports healthy. Returns a readable description when the
// supervisor could not be started.
std::optional<QString> launchOnTrial(const QString& bundlePath, const QStringList& arguments);

}  // namespace tando::app
