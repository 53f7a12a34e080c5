#include "platform/linux/updates/archive_verifier.h"

#include <sodium.h>

#include <QFile>

namespace tando::app {
namespace {

// libsodium must be initialised once before use; later calls are cheap and thread-safe.
bool sodiumReady() {
    return sodium_init() >= 0;
}

}  // namespace

std::optional<UpdatePublicKey> UpdatePublicKey::fromBase64(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_PUBLICKEYBYTES) {
        return std::nullopt;
    }
    return UpdatePublicKey(*decoded);
}

std::optional<QString> verifyArchive(const QString& path, const UpdateFeedEntry& entry,
                                     const UpdatePublicKey& key) {
    if (!sodiumReady()) {
        return QStringLiteral("The signature library could not be initialised.");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("The downloaded update could not be read: %1")
            .arg(file.errorString());
    }
    if (file.size() != entry.size) {
        return QStringLiteral("The downloaded update has %1 bytes instead of %2.")
            .arg(file.size())
            .arg(entry.size);
    }
    // Mapped, so the file is read once for both checks without a copy in memory.
    const uchar* bytes = file.map(0, file.size());
    if (bytes == nullptr) {
        return QStringLiteral("The downloaded update could not be read: %1")
            .arg(file.errorString());
    }
    const auto length = static_cast<unsigned long long>(file.size());

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes, length);
    if (QByteArray(reinterpret_cast<const char*>(digest), sizeof digest) != entry.sha256) {
        return QStringLiteral("The downloaded update does not match its SHA-256 checksum.");
    }
    if (entry.signature.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(entry.signature.data()), bytes, length,
            reinterpret_cast<const unsigned char*>(key.bytes().data())) != 0) {
        return QStringLiteral("The downloaded update is not signed with the update key.");
    }
    return std::nullopt;
}

}  // namespace tando::app
