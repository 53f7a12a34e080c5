#pragma once

#include <QString>
#include <QVariantMap>

#include "platform/bundle.h"

namespace tando::app {

// An application bundle on Linux is a folder:
//   bin/TandoCameraCalibration          the application
//   libexec/tando-camera-uvc-runner     programs shipped with it (the shared-support folder)
//   Info.json                           bundle information, one JSON object of key/value pairs,
//                                       e.g. {"CFBundleShortVersionString": "1.1.5",
//                                             "CFBundleVersion": "1"}
class LinuxBundle final : public Bundle {
  public:
    static constexpr auto kInfoFileName = "Info.json";
    static constexpr auto kSharedSupportFolder = "libexec";

    // Reads the bundle information once; a missing or unreadable file means no values.
    explicit LinuxBundle(const QString& rootPath);
    // The bundle around an executable that sits in its bin/ folder.
    static LinuxBundle aroundExecutableFolder(const QString& executableFolder);

    QString bundlePath() const override { return rootPath_; }
    std::optional<QString> sharedSupportPath() const override;
    QVariant infoValue(const QString& key) const override;

  private:
    QString rootPath_;
    QVariantMap info_;
};

}  // namespace tando::app
