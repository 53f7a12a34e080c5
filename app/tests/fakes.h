#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <chrono>
#include <optional>

#include "core/log_sink.h"
#include "platform/bundle.h"
#include "platform/clipboard.h"
#include "platform/file_browser.h"
#include "platform/monotonic_clock.h"
#include "platform/settings_store.h"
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

// Stands still until a test sets or advances it.
class FakeWallClock final : public WallClock {
  public:
    QDateTime current{QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC};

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

}  // namespace tando::app::test
