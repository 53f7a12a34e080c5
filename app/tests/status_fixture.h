#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "core/runner_controller.h"
#include "fakes.h"
#include "integration/launch_at_login_controller.h"
#include "integration/updater_controller.h"
#include "platform/color_scheme_source.h"

namespace tando::app::test {

// A real supervisor over a scripted runner that reports one state and then waits, so that a
// view can be shown in any of the six statuses. Unavailable: the bundle has no runner at all.
class StatusFixture {
  public:
    using Case = CalibrationStatus::Case;

    // thenScript runs in the runner after it has reported the state; it may read commands.
    explicit StatusFixture(Case status, const QString& thenScript = {}) {
        const char* state = stateLine(status);
        if (state != nullptr) {
            fakes_.bundle.sharedSupport = scripted_.sharedSupport();
            scripted_.writeRunner(
                QStringLiteral("echo TANDO_BRIDGE_STATE %1\n%2\nexec cat >/dev/null")
                    .arg(QLatin1String(state), thenScript));
        }
        runner_ = std::make_unique<RunnerController>(fakes_.services());
        runner_->start();
        waitFor([this, status] { return runner_->status().kind() == status; });
    }

    ~StatusFixture() {
        bool stopped = false;
        runner_->stop([&stopped] { stopped = true; });
        waitFor([&stopped] { return stopped; });
    }

    RunnerController& runner() { return *runner_; }
    FakeBundle& bundle() { return fakes_.bundle; }
    FakeClipboard& clipboard() { return fakes_.clipboard; }
    FakeFileBrowser& fileBrowser() { return fakes_.fileBrowser; }

    // Runs the event loop until done() holds, for at most five seconds.
    static bool waitFor(const std::function<bool()>& done) {
        const QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return done();
    }

  private:
    static const char* stateLine(Case status) {
        switch (status) {
            case Case::Configured:
                return "configured";
            case Case::ReconnectRequired:
                return "reconnectRequired";
            case Case::Failed:
                return "failed";
            case Case::Waiting:
                return "waiting";
            case Case::Configuring:
                return "configuring";
            case Case::RunnerUnavailable:
                break;
        }
        return nullptr;
    }

    ScriptedBundle scripted_;
    FakeRunnerServices fakes_;
    std::unique_ptr<RunnerController> runner_;
};

// A login item that records what the switch asked and publishes what a test sets.
class FakeLaunchAtLogin final : public LaunchAtLoginController {
  public:
    QList<bool> requests;

    void configureDefaultAndRefresh() override {}
    void refresh() override {}
    void setEnabled(bool enabled) override { requests.append(enabled); }

    void publish(bool enabled, const QString& error) {
        setIsEnabled(enabled);
        setLastError(error);
    }
};

class FakeUpdaterController final : public UpdaterController {
  public:
    int checks = 0;

    void start() override {}
    void webActivity() override {}
    void checkForUpdates() override { ++checks; }
};

// A colour-scheme source that a test drives by hand.
class FakeColorSchemeSource final : public ColorSchemeSource {
  public:
    int requests = 0;

    void request() override { ++requests; }
    void send(const QVariant& colorScheme) { emit reported(colorScheme); }
};

}  // namespace tando::app::test
