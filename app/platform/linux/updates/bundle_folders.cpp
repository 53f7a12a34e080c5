/*
 * Works out the three sibling paths of an installation, and decides by content rather than by name
 * whether a folder may be touched, emptied or read as a bundle. Checking and deleting share one
 * pattern: the folder is opened without following a link at its name, and everything below is
 * reached relative to that descriptor. Deletion runs in two passes, a full check against the
 * layout and then the removal, so a folder with one foreign entry found by the check loses
 * nothing. The last two functions work by path and judge unpacked contents: first that they hold
 * just files and folders, then which version they carry.
 */
#include "platform/linux/updates/bundle_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/linux/linux_bundle.h"
#include "platform/linux/updates/bundle_version.h"

namespace tando::app {

// The path is cleaned first because a trailing slash would leave fileName() empty: "/opt/tando/"
// becomes "/opt/tando", which gives "/opt/.tando.incoming" and "/opt/.tando.previous".
BundleFolders BundleFolders::beside(const QString& bundlePath) {
    const QFileInfo bundle(QDir::cleanPath(bundlePath));
    const QString parent = bundle.absolutePath() + u'/';
    return {bundle.absoluteFilePath(),
            parent + u'.' + bundle.fileName() + QStringLiteral(".incoming"),
            parent + u'.' + bundle.fileName() + QStringLiteral(".previous")};
}

// Folders need entries of their own, as each name is looked up by its full relative path before it
// is entered.
const QList<BundleEntry>& bundleLayout() {
    static const QList<BundleEntry> layout{
        {QStringLiteral("Info.json"), false},
        {QStringLiteral("bin"), true},
        {QStringLiteral("bin/TandoCameraCalibration"), false},
        {QStringLiteral("libexec"), true},
        {QStringLiteral("libexec/tando-camera-uvc-runner"), false},
    };
    return layout;
}

namespace {

// A descriptor that is closed when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Swapping hands the old descriptor to other, whose destructor closes it.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }

  private:
    int descriptor_;
};

// The folder name inside the folder at parent, never through a symbolic link.
Descriptor openFolderAt(int parent, const QByteArray& name) {
    return Descriptor(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in an opened folder, without "." and "..".
std::optional<QList<QByteArray>> namesIn(int folder) {
    // closedir() also closes the descriptor it was given, so the listing gets a copy and the
    // caller can go on using folder.
    const int copy = ::dup(folder);
    if (copy < 0) {
        return std::nullopt;
    }
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    // The copy shares the read position with the descriptor, which an earlier listing left at
    // the end.
    ::rewinddir(listing);
    // The names are collected before any is acted on, so removeLayout never deletes from a folder
    // that is still being read.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names << name;
        }
    }
    ::closedir(listing);
    return names;
}

// Judges the entry itself, so a link to a folder is no folder. An entry that cannot be examined
// also gives false.
bool isFolderEntry(int parent, const QByteArray& name) {
    struct stat status {};
    return ::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

// Whether the opened folder holds nothing but the bundle's entries below prefix ("" or
// "bin/"), each of its kind: a folder where the layout has one, never a folder where it has a
// file. Links count as files: they are removed, never followed.
bool holdsOnlyLayout(int folder, const QString& prefix) {
    // A folder that cannot be listed counts as foreign, since its contents are unknown.
    const std::optional<QList<QByteArray>> names = namesIn(folder);
    if (!names) {
        return false;
    }
    for (const QByteArray& name : *names) {
        const QString path = prefix + QFile::decodeName(name);
        // At the top, "bin" is looked up as "bin"; the call for its contents passes "bin/", so a
        // program inside becomes "bin/TandoCameraCalibration". A "bin" that is a plain file fails
        // on its kind.
        const auto entry = std::find_if(bundleLayout().cbegin(), bundleLayout().cend(),
                                        [&path](const BundleEntry& e) { return e.path == path; });
        if (entry == bundleLayout().cend() || isFolderEntry(folder, name) != entry->folder) {
            return false;
        }
        if (entry->folder) {
            const Descriptor inner = openFolderAt(folder, name);
            if (!inner.valid() || !holdsOnlyLayout(inner.get(), path + u'/')) {
                return false;
            }
        }
    }
    // Missing entries are no objection: an empty or half-unpacked folder passes, so that leftovers
    // can be removed. Completeness is for completeBundleVersion to judge.
    return true;
}

// Removes what holdsOnlyLayout accepted, relative to the opened folders: a name swapped for a
// link meanwhile is unlinked, never followed.
bool removeLayout(int folder) {
    const std::optional<QList<QByteArray>> names = namesIn(folder);
    if (!names) {
        return false;
    }
    bool removed = true;
    for (const QByteArray& name : *names) {
        if (isFolderEntry(folder, name)) {
            const Descriptor inner = openFolderAt(folder, name);
            // The earlier result comes last in the condition; placed first, one failure would
            // short-circuit the removal of all later entries.
            removed = inner.valid() && removeLayout(inner.get()) &&
                      ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 && removed;
        } else {
            removed = ::unlinkat(folder, name.constData(), 0) == 0 && removed;
        }
    }
    return removed;
}

// The parent stays open beside the folder because the emptied folder itself is removed by name
// relative to it.
struct OpenedFolder {
    Descriptor parent;
    Descriptor folder;
    QByteArray name;
    int error = 0;  // why folder is not open
};

OpenedFolder openScratchFolder(const QString& path) {
    const QFileInfo info(path);
    // Links on the way to the parent are followed; only the last name is refused when it is a
    // link.
    OpenedFolder opened{Descriptor(::open(QFile::encodeName(info.absolutePath()).constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                        Descriptor(), QFile::encodeName(info.fileName())};
    if (!opened.parent.valid()) {
        opened.error = errno;
        return opened;
    }
    opened.folder = Descriptor(::openat(opened.parent.get(), opened.name.constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The temporary holds -1 after the move and closes nothing, so errno is still the one openat
    // set.
    opened.error = opened.folder.valid() ? 0 : errno;
    return opened;
}

}  // namespace

bool holdsOnlyBundleFiles(const QString& path) {
    const OpenedFolder opened = openScratchFolder(path);
    return opened.folder.valid() && holdsOnlyLayout(opened.folder.get(), QString());
}

std::optional<QString> foreignFolderRefusal(const QString& path) {
    struct stat status {};
    // lstat sees a dangling link as an entry, so it is refused rather than taken for absent.
    // Errors other than ENOENT fall through to the content check.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT) {
        return std::nullopt;
    }
    if (holdsOnlyBundleFiles(path)) {
        return std::nullopt;
    }
    return QStringLiteral("%1 holds more than a bundle of this application; it is left alone.")
        .arg(path);
}

std::optional<QString> removeBundleFolder(const QString& path) {
    OpenedFolder opened = openScratchFolder(path);
    if (!opened.folder.valid()) {
        // A missing parent gives ENOENT too, and likewise counts as nothing to remove.
        if (opened.error == ENOENT) {
            return std::nullopt;
        }
        // A link, a file or a folder that cannot be opened: not ours to delete.
        return foreignFolderRefusal(path).value_or(
            QStringLiteral("%1 could not be removed: %2").arg(path, qt_error_string(opened.error)));
    }
    if (!holdsOnlyLayout(opened.folder.get(), QString())) {
        return QStringLiteral("%1 holds more than a bundle of this application; it is left alone.")
            .arg(path);
    }
    // AT_REMOVEDIR takes only an empty folder, so an entry added after the listing makes this fail
    // instead of being lost.
    if (!removeLayout(opened.folder.get()) ||
        ::unlinkat(opened.parent.get(), opened.name.constData(), AT_REMOVEDIR) != 0) {
        return QStringLiteral("%1 could not be removed: %2").arg(path, qt_error_string(errno));
    }
    return std::nullopt;
}

std::optional<QString> refuseOtherThanFilesAndFolders(const QString& path) {
    // Hidden and System are needed to see dot files, pipes, devices and broken links. Links to
    // folders are listed but not entered.
    QDirIterator entries(path,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        struct stat status {};
        // An entry that cannot be examined is refused as well.
        if (::lstat(QFile::encodeName(entry).constData(), &status) != 0 ||
            !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
            return QStringLiteral(
                       "The update holds %1, which is neither a plain file nor a "
                       "folder; it is refused.")
                .arg(QDir(path).relativeFilePath(entry));
        }
    }
    return std::nullopt;
}

std::optional<QString> completeBundleVersion(const QString& path) {
    for (const QString& program : {QStringLiteral("bin/TandoCameraCalibration"),
                                   QStringLiteral("libexec/tando-camera-uvc-runner")}) {
        // QFileInfo follows links, so a link to an executable would pass here; an installation
        // runs refuseOtherThanFilesAndFolders first.
        const QFileInfo file(path + u'/' + program);
        if (!file.isFile() || !file.isExecutable()) {
            return std::nullopt;
        }
    }
    // Read only when it is a plain file: opening a named pipe would wait for a writer for good.
    if (!QFileInfo(path + QStringLiteral("/Info.json")).isFile()) {
        return std::nullopt;
    }
    const QVariant version = LinuxBundle(path).infoValue(QStringLiteral("CFBundleVersion"));
    // A version stored as a number is refused, not converted. The text is returned as written, and
    // callers compare it with sameBundleVersion.
    if (version.typeId() != QMetaType::QString || !parseBundleVersion(version.toString())) {
        return std::nullopt;
    }
    return version.toString();
}

}  // namespace tando::app
