#pragma once

#include <QObject>
#include <QProcess>
#include <memory>

#include "platform/linux/updates/archive_verifier.h"

namespace tando::app {

// Checks what an opened archive holds before anything of it is unpacked, or the runner stopped
// for it: only the bundle layout (bundleLayout()) inside the one top folder, each entry a plain
// file or a folder of its kind, and no more than kMaximumEntries entries (an archive can repeat
// one name without end). Read from the archive's own descriptor by /usr/bin/tar, never what the
// search path names.
class ArchiveListing final : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMaximumEntries = 64;
    // The one folder at the top of every archive, the bundle folder.
    static constexpr char kTopFolder[] = "tando-camera-helper/";

    explicit ArchiveListing(const OpenArchive& archive, QObject* parent = nullptr);
    ~ArchiveListing() override;

  signals:
    // Empty when the archive holds a bundle and nothing else; otherwise why it is refused.
    void finished(const QString& refusal);

  private:
    void readLines();
    void handleFinished(int exitCode, QProcess::ExitStatus status);
    void finish(const QString& refusal);

    std::unique_ptr<QProcess> tar_;
    int entries_ = 0;
    bool done_ = false;
};

}  // namespace tando::app
