#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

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

// The document of a signed feed, {"document": "<base64 of the document's bytes>",
// "signature": "<base64 Ed25519 signature of those bytes>"}, once its signature has been
// checked with the update key; or a readable description of why the feed is refused.
std::variant<QByteArray, QString> verifySignedFeed(const QByteArray& feed,
                                                   const UpdatePublicKey& key);

// A downloaded archive, opened once and never through a symbolic link: what is checked and
// what is unpacked are the same file, whatever is renamed over its name in between.
class OpenArchive {
  public:
    // The archive at path, or a readable description of why it cannot be opened.
    static std::variant<OpenArchive, QString> open(const QString& path);

    OpenArchive(OpenArchive&& other) noexcept;
    OpenArchive& operator=(OpenArchive&&) = delete;
    ~OpenArchive();

    int descriptor() const { return descriptor_; }
    // A name that opens this very file again, with an offset of its own.
    QString descriptorPath() const;

  private:
    explicit OpenArchive(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

// Checks an opened archive against its feed entry: size, SHA-256, and the Ed25519 signature.
// Returns a readable description of the first mismatch, or nothing when the file is the one
// that was signed.
std::optional<QString> verifyArchive(const OpenArchive& archive, const UpdateFeedEntry& entry,
                                     const UpdatePublicKey& key);

}  // namespace tando::app
