#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariantMap>
#include <chrono>
#include <optional>

#include "core/log_sink.h"
#include "core/runner_controller.h"
#include "integration/installation_location.h"
#include "platform/alerts.h"
#include "platform/application_folders.h"
#include "platform/bundle.h"
#include "platform/clipboard.h"
#include "platform/file_browser.h"
#include "platform/login_item.h"
#include "platform/monotonic_clock.h"
#include "platform/settings_store.h"
#include "platform/update_framework.h"
#include "platform/wall_clock.h"

namespace tando::app::test {

class FakeBundle final : public Bundle {
  public:
    QString path = QStringLiteral("/Applications/TandoCameraCalibration.app");
    std::optional<QString> sharedSupport;
    QVariantMap info;

    QString bundlePath() const override { return path; }
    std::optional<QString> sharedSupportPath() const override { return sharedSupport; }
    QVariant infoValue(const QString& key) const override { return info.value(key); }
};

class RecordingLog final : public LogSink {
  public:
    QStringList lines;

    void append(const QString& message) override { lines.append(message); }
    QString currentLogPath() const override {
        return QStringLiteral("/logs/tando-camera-calibration.log");
    }
    qsizetype count(const QString& prefix) const {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&prefix](const QString& line) { return line.startsWith(prefix); });
    }
};

class FakeClipboard final : public Clipboard {
  public:
    QString text;

    void setText(const QString& value) override { text = value; }
};

class FakeFileBrowser final : public FileBrowser {
  public:
    QStringList revealed;

    void revealFile(const QString& path) override { revealed.append(path); }
};

// Answers alerts from a list, in order, and keeps every alert it was shown. With no answer
// left it takes the default button, as a person pressing Enter would.
class FakeAlerts final : public Alerts {
  public:
    QStringList answers;
    QList<Alert> shown;

    QString ask(const Alert& alert) override {
        shown.append(alert);
        return answers.isEmpty() ? alert.buttons.value(0) : answers.takeFirst();
    }
    QStringList messages() const {
        QStringList list;
        for (const Alert& alert : shown) {
            list.append(alert.message);
        }
        return list;
    }
};

class FakeInstallation final : public InstallationLocation {
  public:
    bool supported = true;

    bool isSupported() const override { return supported; }
    bool requireApplicationsFolder() override { return supported; }
};

class FakeApplicationFolders final : public ApplicationFolders {
  public:
    QStringList directories;
    QStringList opened;

    QStringList applicationDirectories() const override { return directories; }
    void openFolder(const QString& path) override { opened.append(path); }
};

// A login item whose status and failures the test sets; it records the calls it received.
class FakeLoginItem final : public LoginItem {
  public:
    Status current = Status::NotRegistered;
    // What a registration that succeeds leads to.
    Status afterRegistering = Status::Enabled;
    std::optional<QString> failure;
    QStringList calls;

    Status status() const override { return current; }
    std::optional<QString> registerItem() override {
        calls.append("register");
        if (!failure) {
            current = afterRegistering;
        }
        return failure;
    }
    std::optional<QString> unregisterItem() override {
        calls.append("unregister");
        if (!failure) {
            current = Status::NotRegistered;
        }
        return failure;
    }
    void openLoginItemsSettings() override { calls.append("open settings"); }
};

// The update framework's updater as the test drives it: it records what it was asked, and
// the test plays the framework's part by calling the delegate.
class FakeUpdater final : public StandardUpdater {
  public:
    explicit FakeUpdater(QStringList& calls) : calls_(calls) {}

    bool inSession = false;

    void setAutomaticallyChecksForUpdates(bool on) override {
        calls_.append(on ? "automatic checks on" : "automatic checks off");
    }
    void setAutomaticallyDownloadsUpdates(bool on) override {
        calls_.append(on ? "automatic downloads on" : "automatic downloads off");
    }
    void startUpdater() override { calls_.append("start"); }
    bool sessionInProgress() const override { return inSession; }
    void checkForUpdatesInBackground() override { calls_.append("check"); }

  private:
    QStringList& calls_;
};

class FakeUpdateFramework final : public UpdateFramework {
  public:
    QStringList calls;
    UpdaterDelegate* delegate = nullptr;
    FakeUpdater* updater = nullptr;

    std::unique_ptr<StandardUpdater> createStandardUpdater(UpdaterDelegate& d) override {
        calls.append("create");
        delegate = &d;
        auto created = std::make_unique<FakeUpdater>(calls);
        updater = created.get();
        return created;
    }
};

// Stands still until a test sets or advances it.
class FakeWallClock final : public WallClock {
  public:
    // toUTC() keeps "Z" in ISO text on Qt 6.4, where a QTimeZone time prints "+00:00".
    QDateTime current = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()).toUTC();

    QDateTime now() const override { return current; }
    void advance(std::chrono::seconds by) { current = current.addSecs(by.count()); }
};

// Keeps values in memory with the types they were stored with.
class FakeSettingsStore final : public SettingsStore {
  public:
    QVariantMap values;

    QVariant value(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    void remove(const QString& key) override { values.remove(key); }
};

// The supervisor reads the clock once when a launch begins and once when it decides on a
// restart, so every second reading moves the clock on by how long that launch lived: the next
// of runDurations, the last one repeating.
class LaunchClock final : public MonotonicClock {
  public:
    QList<std::chrono::milliseconds> runDurations{std::chrono::seconds(1)};

    std::chrono::milliseconds now() const override {
        if (readings_++ % 2 == 1) {
            now_ += runDurations.at(std::min<qsizetype>(launch_++, runDurations.size() - 1));
        }
        return now_;
    }

  private:
    mutable std::chrono::milliseconds now_{0};
    mutable int readings_ = 0;
    mutable qsizetype launch_ = 0;
};

// A temporary bundle whose shared-support folder holds a scripted runner.
class ScriptedBundle {
  public:
    ScriptedBundle() { QDir(dir_.path()).mkpath(QStringLiteral("libexec")); }

    QString path() const { return dir_.path(); }
    QString sharedSupport() const { return dir_.path() + QStringLiteral("/libexec"); }
    QString runnerPath() const {
        return sharedSupport() + QStringLiteral("/tando-camera-uvc-runner");
    }

    // Installs a /bin/sh runner; $DIR in the body is this bundle's folder.
    void writeRunner(const QString& body, const QString& interpreter = QStringLiteral("/bin/sh")) {
        QFile file(runnerPath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(("#!" + interpreter + "\nDIR='" + dir_.path() + "'\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QByteArray read(const QString& name) const {
        QFile file(dir_.path() + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private:
    QTemporaryDir dir_;
};

// The fakes a RunnerController stands on, held together so a fixture builds its services at once.
struct FakeRunnerServices {
    FakeBundle bundle;
    RecordingLog log;
    FakeClipboard clipboard;
    FakeFileBrowser fileBrowser;
    LaunchClock clock;
    FakeWallClock wallClock;

    RunnerServices services() { return {bundle, log, clipboard, fileBrowser, clock, wallClock}; }
};

}  // namespace tando::app::test
