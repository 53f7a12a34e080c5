#pragma once

// Holds a log file against every entry that was appended to it: each entry is either on a line
// of its own or counted by the one lost-entries line that stands before the next written entry.
// Messages here never contain line ends, so one entry is one line.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <optional>

#include "core/log_sink.h"
#include "platform/wall_clock.h"

namespace tando::app::test {

struct AppendedEntry {
    QDateTime stamp;
    QString message;
};

// A lost-entries line as read back from the file.
struct LostEntriesLine {
    QString stamp;
    qint64 count = 0;
    qint64 fromRunner = 0;
    QString first;
    QString last;
    QString reason;
};

// Passes entries on to the store and keeps each with the time the store stamps it with; the
// clock must be one that only the appending thread moves.
class TeeLog final : public LogSink {
  public:
    TeeLog(LogSink& target, const WallClock& clock) : target_(target), clock_(clock) {}

    QList<AppendedEntry> entries;

    void append(const QString& message) override {
        entries.append({clock_.now(), message});
        target_.append(message);
    }
    QString currentLogPath() const override { return target_.currentLogPath(); }

  private:
    LogSink& target_;
    const WallClock& clock_;
};

inline std::optional<LostEntriesLine> parseLostEntriesLine(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\S+) \\[APP\\] WARN: (\\d+) log entr(?:y|ies) lost between (\\S+) and (\\S+) "
        "\\((\\d+) from the runner\\); the log could not be written: (.+)$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return LostEntriesLine{match.captured(1),
                           match.captured(2).toLongLong(),
                           match.captured(5).toLongLong(),
                           match.captured(3),
                           match.captured(4),
                           match.captured(6)};
}

// An empty answer when the log accounts for every entry; otherwise the first mismatch. The
// lost-entries lines found go to `found`.
inline QString reconcileLog(const QList<AppendedEntry>& entries, const QByteArray& log,
                            QList<LostEntriesLine>& found) {
    const auto stamp = [](const QDateTime& time) { return time.toUTC().toString(Qt::ISODate); };
    QList<QByteArray> lines = log.split('\n');
    if (lines.takeLast() != "") {
        return QStringLiteral("the log does not end in a line feed");
    }
    qsizetype next = 0;  // the first entry not yet accounted for
    std::optional<LostEntriesLine> announced;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = QString::fromUtf8(lines.at(n));
        const QString where = QStringLiteral("line %1 (%2): ").arg(n + 1).arg(line);
        if (const std::optional<LostEntriesLine> lost = parseLostEntriesLine(line)) {
            if (announced || lost->count <= 0) {
                return where + QStringLiteral(
                                   "a lost-entries line that follows another or "
                                   "counts nothing");
            }
            announced = lost;
            continue;
        }
        const qsizetype skipped = announced ? announced->count : 0;
        const qsizetype index = next + skipped;
        if (index >= entries.size()) {
            return where + QStringLiteral("more lines than entries");
        }
        const AppendedEntry& entry = entries.at(index);
        if (line != stamp(entry.stamp) + u' ' + entry.message) {
            return where + QStringLiteral("expected entry %1 (%2 %3) after %4 lost")
                               .arg(index)
                               .arg(stamp(entry.stamp), entry.message)
                               .arg(skipped);
        }
        if (announced) {
            const auto runner = std::count_if(
                entries.cbegin() + next, entries.cbegin() + index,
                [](const AppendedEntry& e) { return e.message.startsWith(kRunnerLogTag); });
            if (announced->first != stamp(entries.at(next).stamp) ||
                announced->last != stamp(entries.at(index - 1).stamp) ||
                announced->fromRunner != runner || announced->stamp != stamp(entry.stamp)) {
                return where + QStringLiteral(
                                   "the lost-entries line before it tells entries "
                                   "%1 to %2 wrongly")
                                   .arg(next)
                                   .arg(index - 1);
            }
            found.append(*announced);
            announced.reset();
        }
        next = index + 1;
    }
    if (announced) {
        return QStringLiteral("the log ends in a lost-entries line");
    }
    if (next != entries.size()) {
        return QStringLiteral("entries from %1 on are missing").arg(next);
    }
    return {};
}

}  // namespace tando::app::test
