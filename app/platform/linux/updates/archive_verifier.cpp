/*
 * Checks with libsodium's detached signatures that a feed and a downloaded archive were signed
 * with the update key. verifySignedFeed() yields the signed document, and verifyArchive() compares
 * an opened file with the size, checksum and signature of a feed entry. OpenArchive owns the
 * descriptor, so checks and later reads through it concern the same file even if the path comes to
 * name another.
 */
#include "platform/linux/updates/archive_verifier.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

namespace tando::app {
namespace {

// libsodium must be initialised once before use; later calls are cheap and thread-safe.
bool sodiumReady() {
    // sodium_init() returns 1 when already initialised and -1 on failure, hence the comparison
    // with zero.
    return sodium_init() >= 0;
}

}  // namespace

std::optional<UpdatePublicKey> UpdatePublicKey::fromBase64(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // libsodium reads 32 key bytes without being told the buffer's length, so any other size must
    // be stopped here.
    if (!decoded || decoded.decoded.size() != crypto_sign_PUBLICKEYBYTES) {
        return std::nullopt;
    }
    return UpdatePublicKey(*decoded);
}

std::variant<QByteArray, QString> verifySignedFeed(const QByteArray& feed,
                                                   const UpdatePublicKey& key) {
    if (!sodiumReady()) {
        return QStringLiteral("The signature library could not be initialised.");
    }
    const QJsonObject object = QJsonDocument::fromJson(feed).object();
    // A missing field, a value that isn't a string and bad Base64 all become an empty array, which
    // the checks below refuse.
    const auto decode = [&object](const char* name) {
        auto decoded =
            QByteArray::fromBase64Encoding(object.value(QLatin1String(name)).toString().toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? *decoded : QByteArray();
    };
    const QByteArray document = decode("document");
    const QByteArray signature = decode("signature");
    // The size test must come before the call, which reads 64 signature bytes regardless. The
    // signature covers the decoded document, not its Base64 text.
    if (document.isEmpty() || signature.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(signature.constData()),
            reinterpret_cast<const unsigned char*>(document.constData()),
            static_cast<unsigned long long>(document.size()),
            reinterpret_cast<const unsigned char*>(key.bytes().constData())) != 0) {
        return QStringLiteral("The update feed is not signed with the update key; it is refused.");
    }
    // Other fields of the outer object aren't covered by the signature, so only the signed bytes
    // are handed on.
    return document;
}

std::variant<OpenArchive, QString> OpenArchive::open(const QString& path) {
    // O_NOFOLLOW refuses a link as the last path component only; links among the parent folders
    // are still followed.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return QStringLiteral("The downloaded update could not be read: %1")
            .arg(qt_error_string(errno));
    }
    struct stat status {};
    // Asked of the descriptor rather than the path, so the answer concerns the file actually
    // opened.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return QStringLiteral("The downloaded update %1 is not a plain file.").arg(path);
    }
    return OpenArchive(descriptor);
}

// The source is left with -1, so the descriptor is closed once.
OpenArchive::OpenArchive(OpenArchive&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

OpenArchive::~OpenArchive() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

QString OpenArchive::descriptorPath() const {
    // Valid only while this object lives; opening it on Linux starts at the file's beginning with
    // a position of its own.
    return QStringLiteral("/proc/self/fd/%1").arg(descriptor_);
}

std::optional<QString> verifyArchive(const OpenArchive& archive, const UpdateFeedEntry& entry,
                                     const UpdatePublicKey& key) {
    if (!sodiumReady()) {
        return QStringLiteral("The signature library could not be initialised.");
    }
    struct stat status {};
    if (::fstat(archive.descriptor(), &status) != 0) {
        return QStringLiteral("The downloaded update could not be read: %1")
            .arg(qt_error_string(errno));
    }
    // A truncated download is turned away here, before any hashing.
    if (status.st_size != entry.size) {
        return QStringLiteral("The downloaded update has %1 bytes instead of %2.")
            .arg(status.st_size)
            .arg(entry.size);
    }
    const auto length = static_cast<size_t>(status.st_size);
    // Mapped, so the file is read once for both checks without a copy in memory.
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, archive.descriptor(), 0);
    // mmap() fails for a length of zero, so an empty file is refused even when the entry's size is
    // 0.
    if (mapped == MAP_FAILED) {
        return QStringLiteral("The downloaded update could not be read: %1")
            .arg(qt_error_string(errno));
    }
    const std::unique_ptr<void, std::function<void(void*)>> unmap(
        mapped, [length](void* address) { ::munmap(address, length); });
    const auto* bytes = static_cast<const unsigned char*>(mapped);

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes, length);
    // Compared as raw bytes: entry.sha256 must hold 32 binary bytes, not 64 hexadecimal digits.
    if (QByteArray(reinterpret_cast<const char*>(digest), sizeof digest) != entry.sha256) {
        return QStringLiteral("The downloaded update does not match its SHA-256 checksum.");
    }
    // The signature is made over the whole file, not over the digest above.
    if (entry.signature.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(entry.signature.data()), bytes, length,
            reinterpret_cast<const unsigned char*>(key.bytes().data())) != 0) {
        return QStringLiteral("The downloaded update is not signed with the update key.");
    }
    return std::nullopt;
}

}  // namespace tando::app
