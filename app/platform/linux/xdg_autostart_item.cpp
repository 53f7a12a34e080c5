/*
 * Reads, writes and deletes a single desktop entry in the autostart folder, and works out the
 * login item's status from that file afresh on each call, with nothing cached in between.
 * registerItem() quotes the program path into Exec with quotedProgram(), and status() undoes this
 * with programOf(), so the two must change together. Decoding runs in the reverse order of
 * encoding: string escapes of the file format first, then the quotes of the argument. The methods
 * need no particular order of calls, as a missing file is an ordinary state for each of them.
 */
#include "platform/linux/xdg_autostart_item.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace tando::app {

namespace {

// Keys of the main group as written, a later line winning.
QHash<QString, QString> mainGroup(const QByteArray& content) {
    QHash<QString, QString> keys;
    bool inMainGroup = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            // Another group header ends the main group, so the Exec of a later group cannot
            // overwrite the entry's own.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        // Splits at the first equals sign, so "Exec=/opt/a --x=1" keeps "/opt/a --x=1" whole.
        // Without such a sign the index is -1, and an empty key gives 0; both are skipped, blank
        // lines included.
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || line.startsWith(u'#') || equals <= 0) {
            continue;
        }
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The escapes every string value of the format may carry.
QString unescaped(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        // Stepping past the escaped character keeps an escaped backslash from starting a second
        // escape. An unknown escape loses its backslash and keeps its character.
        const QChar next = value[++i];
        text += next == u's'   ? QChar(u' ')
                : next == u'n' ? QChar(u'\n')
                : next == u't' ? QChar(u'\t')
                : next == u'r' ? QChar(u'\r')
                               : next;
    }
    return text;
}

// The program of an Exec value: the first argument, with the quoting of desktop entries.
QString programOf(const QString& value) {
    // Unescaping has to come before the quotes are examined: a quote in the path is stored as two
    // backslashes and a quote, and only after this step is it the single backslash and quote that
    // the loop below expects.
    const QString exec = unescaped(value).replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (!exec.startsWith(u'"')) {
        return exec.section(u' ', 0, 0);
    }
    QString program;
    for (qsizetype i = 1; i < exec.size(); ++i) {
        if (exec[i] == u'"') {
            return program;
        }
        // Takes the escaped character literally, so an escaped quote does not reach the closing
        // test above.
        if (exec[i] == u'\\' && i + 1 < exec.size()) {
            ++i;
        }
        program += exec[i];
    }
    return {};  // unterminated quote
}

// Quoted so that blanks and the characters the format reserves survive; a backslash is
// written twice, once for the quoting and once for the string escape of the file format.
QString quotedProgram(const QString& path) {
    // A path with one backslash gets four in the file: unescaped() halves them to two, and
    // programOf() turns those into one.
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$') {
            quoted += QStringLiteral("\\\\");
        } else if (c == u'\\') {
            quoted += QStringLiteral("\\\\\\");
        } else if (c == u'%') {
            quoted += u'%';  // a lone one would start a field code
        }
        quoted += c;
    }
    return u'"' + quoted + u'"';
}

}  // namespace

XdgAutostartItem::XdgAutostartItem(QString autostartFolder, QString executablePath)
    : autostartFolder_(std::move(autostartFolder)), executablePath_(std::move(executablePath)) {}

QString XdgAutostartItem::autostartFolder(const QProcessEnvironment& environment) {
    QString configHome = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // An unset variable reads as an empty string, which is not absolute, so this one test covers
    // unset, empty and relative values. With HOME=/home/ana the result is
    // /home/ana/.config/autostart.
    if (!QDir::isAbsolutePath(configHome)) {
        configHome = environment.value(QStringLiteral("HOME"), QDir::homePath()) +
                     QStringLiteral("/.config");
    }
    return configHome + QStringLiteral("/autostart");
}

QString XdgAutostartItem::entryPath() const {
    return autostartFolder_ + u'/' + QLatin1String(kEntryFileName);
}

LoginItem::Status XdgAutostartItem::status() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return Status::NotRegistered;
    }
    const QHash<QString, QString> keys = mainGroup(file.readAll());
    // A missing key yields an empty string and matches neither literal, so an entry without these
    // keys counts as switched on. The comparison is exact, including case.
    if (keys.value(QStringLiteral("Hidden")) == QStringLiteral("true") ||
        keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false")) {
        return Status::NotRegistered;
    }
    const QFileInfo program(programOf(keys.value(QStringLiteral("Exec"))));
    // A bare command name that the desktop would look up in PATH is reported as not found here,
    // since only absolute paths pass. isFile() is needed because folders usually carry the execute
    // permission too.
    if (!program.isAbsolute() || !program.isFile() || !program.isExecutable()) {
        return Status::NotFound;
    }
    return Status::Enabled;
}

// Replaces an existing entry completely, which also clears a Hidden or switched-off mark in it.
// The executable is not checked, so status() can still answer NotFound afterwards.
std::optional<QString> XdgAutostartItem::registerItem() {
    if (!QDir().mkpath(autostartFolder_)) {
        return QStringLiteral("The autostart folder %1 could not be created.")
            .arg(autostartFolder_);
    }
    // Written next to the entry and renamed over it, so a crash never leaves half an entry.
    QSaveFile file(entryPath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Tando Camera Helper\n"
                                  "Comment=Keeps the Full-Spectrum camera calibrated\n"
                                  "Exec=%1\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(quotedProgram(executablePath_))
                       .toUtf8());
        // commit() also fails when an earlier write did, so the result of write() needs no check
        // of its own.
        if (file.commit()) {
            return std::nullopt;
        }
    }
    // Reached when either opening or committing failed. Passing both texts to one arg() call keeps
    // a "%2" inside the path from being taken for a placeholder.
    return QStringLiteral("The autostart entry %1 could not be written: %2")
        .arg(entryPath(), file.errorString());
}

std::optional<QString> XdgAutostartItem::unregisterItem() {
    QFile file(entryPath());
    // An entry that is already gone counts as success, so calling this twice is harmless.
    if (!file.exists() || file.remove()) {
        return std::nullopt;
    }
    return QStringLiteral("The autostart entry %1 could not be removed: %2")
        .arg(entryPath(), file.errorString());
}

void XdgAutostartItem::openLoginItemsSettings() {
    // Desktops that manage autostart entries in their own settings; arguments, no shell.
    static const QList<QStringList> kSettingsTools{
        {QStringLiteral("gnome-session-properties")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_autostart")},
        {QStringLiteral("xfce4-session-settings")},
    };
    // The first tool that is both installed and started ends the search; otherwise the folder
    // itself is opened, created first so that there is something to show.
    for (const QStringList& tool : kSettingsTools) {
        const QString program = QStandardPaths::findExecutable(tool.first());
        if (!program.isEmpty() && QProcess::startDetached(program, tool.mid(1))) {
            return;
        }
    }
    QDir().mkpath(autostartFolder_);
    QDesktopServices::openUrl(QUrl::fromLocalFile(autostartFolder_));
}

}  // namespace tando::app
