/*
 * Feeds byte chunks, as a stream's reads would deliver them, to one decoder and compares the text
 * that each chunk yields. A character cut off at the end of a chunk is held back and comes out
 * whole with the chunk that completes it. Bytes that can't form a valid character are dropped
 * without a replacement character, and the text around them is kept. The decoder therefore carries
 * state from one call to the next, which reset() clears.
 */
#include <QTest>

#include "core/utf8_stream_decoder.h"

using tando::app::Utf8StreamDecoder;

class TestUtf8StreamDecoder : public QObject {
    Q_OBJECT

  private slots:
    void decode_data();
    void decode();
    void resetForgetsAnIncompleteCharacter();
};

void TestUtf8StreamDecoder::decode_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("texts");  // what each chunk yields

    const auto u = [](const char* utf8) { return QString::fromUtf8(utf8); };

    QTest::newRow("ascii") << QByteArrayList{"TANDO_BRIDGE_STATE configured\n"}
                           << QStringList{"TANDO_BRIDGE_STATE configured\n"};
    QTest::newRow("whole multi-byte characters")
        << QByteArrayList{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}
        << QStringList{u("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")};
    QTest::newRow("two-byte character split")
        << QByteArrayList{"caf\xc3", "\xa9\n"} << QStringList{"caf", u("\xc3\xa9\n")};
    // The lead byte alone yields an empty string, not a missing entry: there is one text for each
    // chunk.
    QTest::newRow("three-byte character split after lead")
        << QByteArrayList{"\xe2", "\x82\xac"} << QStringList{"", u("\xe2\x82\xac")};
    QTest::newRow("three-byte character split before last")
        << QByteArrayList{"x\xe2\x82", "\xacy"} << QStringList{"x", u("\xe2\x82\xacy")};
    QTest::newRow("four-byte character over three reads")
        << QByteArrayList{"\xf0\x9f", "\x98", "\x80!"}
        << QStringList{"", "", u("\xf0\x9f\x98\x80!")};
    QTest::newRow("state line with a split character before it")
        << QByteArrayList{"\xc3", "\xa9\nTANDO_BRIDGE_STATE configured\n"}
        << QStringList{"", u("\xc3\xa9\nTANDO_BRIDGE_STATE configured\n")};
    // The literal is split before "b" because a hex escape takes in all the hex digits that follow
    // it; the rows below do so for the same reason.
    QTest::newRow("stray continuation bytes") << QByteArrayList{"a\x80\xbf" "b"}
                                              << QStringList{"ab"};
    QTest::newRow("bytes that never start a character")
        << QByteArrayList{"\xc0\xc1" "a\xf5\xfe\xff" "b"} << QStringList{"ab"};
    // E0 must be followed by A0 to BF, so 80 makes this an overlong form; all three bytes vanish
    // and only x remains.
    QTest::newRow("overlong form") << QByteArrayList{"\xe0\x80\xafx"} << QStringList{"x"};
    // ED A0 80 would decode to U+D800, a surrogate, which UTF-8 doesn't allow.
    QTest::newRow("surrogate") << QByteArrayList{"a\xed\xa0\x80" "b"} << QStringList{"ab"};
    // F4 90 80 80 would decode to 0x110000, one past the last code point.
    QTest::newRow("above U+10FFFF") << QByteArrayList{"a\xf4\x90\x80\x80" "b"}
                                    << QStringList{"ab"};
    // E2 82 still waits for a third byte; A can't be that byte, so the two are dropped while A
    // itself must survive.
    QTest::newRow("truncated sequence before ascii")
        << QByteArrayList{"\xe2\x82" "A\n"} << QStringList{"A\n"};
    QTest::newRow("truncated sequence completed by ascii in the next read")
        << QByteArrayList{"\xe2\x82", "A\n"} << QStringList{"", "A\n"};
    // The second C3 is no continuation byte: it ends the first sequence and starts a new one,
    // which A9 completes.
    QTest::newRow("lead byte followed by a valid character")
        << QByteArrayList{"\xc3\xc3\xa9"} << QStringList{u("\xc3\xa9")};
    QTest::newRow("invalid bytes keep the rest of the chunk")
        << QByteArrayList{"ok\xff\nTANDO_BRIDGE_STATE failed\n"}
        << QStringList{"ok\nTANDO_BRIDGE_STATE failed\n"};
    QTest::newRow("empty read") << QByteArrayList{""} << QStringList{""};
}

void TestUtf8StreamDecoder::decode() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, texts);

    Utf8StreamDecoder decoder;
    QStringList decoded;
    for (const QByteArray& chunk : chunks) {
        decoded.append(decoder.decode(chunk));
    }
    // Comparing the list rather than the joined text also catches a character that comes out one
    // chunk too early or too late.
    QCOMPARE(decoded, texts);
}

void TestUtf8StreamDecoder::resetForgetsAnIncompleteCharacter() {
    Utf8StreamDecoder decoder;
    // C3 is now pending. Without the reset, the A9 below would complete it to an accented e; after
    // the reset it is a stray continuation byte and is dropped.
    QCOMPARE(decoder.decode("a\xc3"), QStringLiteral("a"));
    decoder.reset();
    QCOMPARE(decoder.decode("\xa9"
                            "b"),
             QStringLiteral("b"));
}

QTEST_GUILESS_MAIN(TestUtf8StreamDecoder)
#include "tst_utf8_stream_decoder.moc"
