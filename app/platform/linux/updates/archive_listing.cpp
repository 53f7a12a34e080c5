/*
 * Runs tar in listing mode on the opened archive and judges its output line by line as it arrives.
 * Each line is counted, split into type and name, and compared with the bundle layout; the first
 * bad one stops tar. Every outcome passes through finish(), which lets only the first verdict out.
 */
#include "platform/linux/updates/archive_listing.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

#include "platform/linux/updates/bundle_folders.h"

namespace tando::app {
namespace {

// One line of a verbose listing: the type and permissions, owner/group, size, date, time and
// the name (escaped by tar, so it holds no line end).
const QRegularExpression& listingLine() {
    // From "-rw-r--r-- 0/0 12 DATE TIME a b" this captures "-" and "a b". Just one space is
    // skipped after the time, so leading spaces stay part of the name.
    static const QRegularExpression line(
        QStringLiteral(R"(^(\S)\S*\s+\S+\s+\S+\s+\S+\s+\S+\s(.*)$)"));
    return line;
}

// Why an entry of the listing is refused; nothing when the layout has it, of its kind.
std::optional<QString> refusal(QChar type, QString name) {
    if (type != u'-' && type != u'd') {
        // A link's line goes on with its target.
        if (type == u'l' && name.contains(QLatin1String(" -> "))) {
            // Shortens the name for the message only; the entry is refused either way.
            name.truncate(name.lastIndexOf(QLatin1String(" -> ")));
        } else if (type == u'h' && name.contains(QLatin1String(" link to "))) {
            name.truncate(name.lastIndexOf(QLatin1String(" link to ")));
        }
        return QStringLiteral(
                   "The update holds %1, which is neither a plain file nor a folder; "
                   "it is refused.")
            .arg(name);
    }
    const QString top = QLatin1String(ArchiveListing::kTopFolder);
    const bool folder = type == u'd';
    const QString path = name.mid(top.size()).chopped(folder && name.endsWith(u'/') ? 1 : 0);
    const auto entry = std::find_if(bundleLayout().cbegin(), bundleLayout().cend(),
                                    [&](const BundleEntry& e) { return e.path == path; });
    // A layout match alone isn't enough: mid() cuts a fixed number of characters whatever they
    // are, so the prefix is tested too, and a file in a folder's place is refused.
    const bool known = name == top || (name.startsWith(top) && entry != bundleLayout().cend() &&
                                       entry->folder == folder);
    if (!known) {
        return QStringLiteral("The update holds %1, which is not part of a bundle; it is refused.")
            .arg(name);
    }
    return std::nullopt;
}

}  // namespace

ArchiveListing::ArchiveListing(const OpenArchive& archive, QObject* parent)
    : QObject(parent), tar_(std::make_unique<QProcess>()) {
    connect(tar_.get(), &QProcess::readyReadStandardOutput, this, &ArchiveListing::readLines);
    connect(tar_.get(), &QProcess::finished, this, &ArchiveListing::handleFinished);
    // QProcess sends no finished() when the start fails, so this is the only report then; a crash
    // still reaches handleFinished().
    connect(tar_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            finish(QStringLiteral("The update could not be read: %1").arg(tar_->errorString()));
        }
    });
    // The checked file itself on the tool's input, never the archive's name.
    tar_->setStandardInputFile(archive.descriptorPath());
    // Numeric owners keep that column a single word and escaped names keep an entry on one line,
    // as the pattern requires.
    tar_->start(QStringLiteral("/usr/bin/tar"),
                {QStringLiteral("--list"), QStringLiteral("--verbose"),
                 QStringLiteral("--numeric-owner"), QStringLiteral("--quoting-style=escape"),
                 QStringLiteral("--use-compress-program=/usr/bin/gzip"), QStringLiteral("--file"),
                 QStringLiteral("-")});
}

ArchiveListing::~ArchiveListing() {
    // Disconnected first, so that ending tar can't call back into an object being destroyed.
    tar_->disconnect(this);
    tar_->kill();
    tar_->waitForFinished();
}

void ArchiveListing::readLines() {
    // An incomplete last line stays buffered until more output arrives.
    while (!done_ && tar_->canReadLine()) {
        const QString line = QString::fromUtf8(tar_->readLine()).chopped(1);
        // Counted before parsing: the 64th entry passes, the 65th is refused.
        if (++entries_ > kMaximumEntries) {
            finish(QStringLiteral("The update holds more than %1 entries; it is refused.")
                       .arg(kMaximumEntries));
            return;
        }
        const QRegularExpressionMatch match = listingLine().match(line);
        if (!match.hasMatch()) {
            finish(QStringLiteral("The update could not be read: %1").arg(line));
            return;
        }
        if (auto problem = refusal(match.captured(1).at(0), match.captured(2))) {
            finish(*problem);
            return;
        }
    }
}

void ArchiveListing::handleFinished(int exitCode, QProcess::ExitStatus status) {
    // Output may still be buffered when tar ends, and a refusal found in it takes precedence over
    // the exit code.
    readLines();
    if (done_) {
        return;
    }
    if (status != QProcess::NormalExit || exitCode != 0) {
        finish(QStringLiteral("The update could not be read: %1")
                   .arg(QString::fromLocal8Bit(tar_->readAllStandardError()).trimmed()));
        return;
    }
    finish(entries_ == 0 ? QStringLiteral("The update holds no bundle; it is refused.")
                         : QString());
}

void ArchiveListing::finish(const QString& refusal) {
    if (done_) {
        return;
    }
    done_ = true;
    // Detached before the kill, so the end of the killed process isn't taken for a second result.
    tar_->disconnect(this);
    tar_->kill();
    // Reported from the event loop, so that the receiver may delete this listing.
    QTimer::singleShot(0, this, [this, refusal] { emit finished(refusal); });
}

}  // namespace tando::app
