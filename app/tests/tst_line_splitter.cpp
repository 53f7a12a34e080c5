/*
 * Feeds text to a line splitter in chunks, as reads from a pipe would deliver it, and compares
 * what each chunk completes. Text without a line end is held back and joined with the next chunk,
 * so a row's result depends on the order of its chunks.
 */
#include <QTest>

#include "core/line_splitter.h"

using tando::app::LineSplitter;

class TestLineSplitter : public QObject {
    Q_OBJECT

  private slots:
    void feed_data();
    void feed();
};

void TestLineSplitter::feed_data() {
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QList<QStringList>>("pieces");  // what each chunk completes

    QTest::newRow("line feeds") << QStringList{"a\nb\n"} << QList<QStringList>{{"a", "b"}};
    // The two characters count as separate ends: "a" ends at the carriage return, and the line
    // feed then ends an empty piece.
    QTest::newRow("carriage return and line feed leave an empty piece")
        << QStringList{"a\r\nb\r\n"} << QList<QStringList>{{"a", "", "b", ""}};
    QTest::newRow("every line end")
        << QStringList{QString::fromUtf8("a\vb\fc\rd\u0085e\u2028f\u2029g\n")}
        << QList<QStringList>{{"a", "b", "c", "d", "e", "f", "g"}};
    QTest::newRow("state line split inside a word")
        << QStringList{"TANDO_BRIDGE_STATE config", "ured\n"}
        << QList<QStringList>{{}, {"TANDO_BRIDGE_STATE configured"}};
    // "tw" is held, "o" extends it to "two" without completing anything, and the line feed
    // releases it. "three" has no end and is never returned.
    QTest::newRow("partial line waits for its end")
        << QStringList{"one\ntw", "o", "\nthree"} << QList<QStringList>{{"one"}, {}, {"two"}};
    // The carriage return completes "a" at once instead of waiting to see whether a line feed
    // follows.
    QTest::newRow("carriage return and line feed in separate reads")
        << QStringList{"a\r", "\nb\n"} << QList<QStringList>{{"a"}, {"", "b"}};
    QTest::newRow("empty chunk") << QStringList{"", "x\n"} << QList<QStringList>{{}, {"x"}};
    QTest::newRow("blank lines") << QStringList{"\n\n"} << QList<QStringList>{{"", ""}};
}

void TestLineSplitter::feed() {
    QFETCH(QStringList, chunks);
    QFETCH(QList<QStringList>, pieces);

    LineSplitter splitter;
    QList<QStringList> completed;
    for (const QString& chunk : chunks) {
        // Adds one entry per chunk, even an empty one, so the comparison shows when a piece was
        // completed and not just which pieces came out.
        completed.append(splitter.feed(chunk));
    }
    QCOMPARE(completed, pieces);
}

QTEST_GUILESS_MAIN(TestLineSplitter)
#include "tst_line_splitter.moc"
