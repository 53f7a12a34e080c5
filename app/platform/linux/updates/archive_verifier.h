#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/linux/updates/update_feed.h"

namespace tando::app {

// The Ed25519 public key that every update archive must be signed with.
class UpdatePublicKey {
  public:
    // The key from its base64 text; none when the text is empty or not a 32-byte key.
    static std::optional<UpdatePublicKey> fromBase64(const QString& text);

    const QByteArray& bytes() const { return bytes_; }

  private:
    explicit UpdatePublicKey(QByteArray bytes) : bytes_(std::move(bytes)) {}

    QByteArray bytes_;
};

// Checks a downloaded archive against its feed entry: size, SHA-256, and the Ed25519
// signature. Returns a readable description of the first mismatch, or nothing when the file
// is the one that was signed.
std::optional<QString> verifyArchive(const QString& path, const UpdateFeedEntry& entry,
                                     const UpdatePublicKey& key);

}  // namespace tando::app
