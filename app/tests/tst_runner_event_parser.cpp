/*
 * Checks which lines of text count as a state report and which event each one gives. The data
 * function lists lines with the expected optional event, and Qt Test runs the check once per row,
 * handing the line to RunnerEventParser::parse. Anything but an exact token, one blank and a known
 * state word must give no event.
 */
#include <QTest>

#include "core/runner_event.h"

using tando::app::RunnerEvent;
using tando::app::RunnerEventParser;

using Kind = RunnerEvent::Kind;
// A test data column stores its values by meta type, so the optional has to be declared as one.
Q_DECLARE_METATYPE(std::optional<RunnerEvent>)

class TestRunnerEventParser : public QObject {
    Q_OBJECT

  private slots:
    void parse_data();
    void parse();
};

void TestRunnerEventParser::parse_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<RunnerEvent>>("event");

    const std::optional<RunnerEvent> none;
    const auto event = [](Kind kind, const QString& text = {}) {
        return std::optional<RunnerEvent>(RunnerEvent{kind, text});
    };

    QTest::newRow("configuring") << "TANDO_BRIDGE_STATE configuring" << event(Kind::Configuring);
    QTest::newRow("configured") << "TANDO_BRIDGE_STATE configured" << event(Kind::Configured);
    QTest::newRow("waiting means disconnected")
        << "TANDO_BRIDGE_STATE waiting" << event(Kind::Disconnected);
    QTest::newRow("reconnectRequired")
        << "TANDO_BRIDGE_STATE reconnectRequired" << event(Kind::ReconnectRequired);
    // The line holds the state word alone, so the advice must come from the parser.
    QTest::newRow("failed carries advice")
        << "TANDO_BRIDGE_STATE failed"
        << event(Kind::Failed,
                 "Reconnect the Full Spectrum camera. Check the inspection app "
                 "for camera details.");

    // Nothing is trimmed: a carriage return left over from a CRLF ending already spoils a valid
    // line.
    QTest::newRow("trailing space") << "TANDO_BRIDGE_STATE configured " << none;
    QTest::newRow("trailing carriage return") << "TANDO_BRIDGE_STATE configured\r" << none;
    QTest::newRow("leading space") << " TANDO_BRIDGE_STATE configured" << none;
    QTest::newRow("two blanks") << "TANDO_BRIDGE_STATE  configured" << none;
    QTest::newRow("log prefix") << "2025-03-14 09:26:53 [INFO] TANDO_BRIDGE_STATE configured"
                                << none;
    QTest::newRow("case differs") << "TANDO_BRIDGE_STATE Configured" << none;
    QTest::newRow("token in lower case") << "tando_bridge_state configured" << none;
    QTest::newRow("token alone") << "TANDO_BRIDGE_STATE" << none;
    // The word for Kind::Disconnected is waiting.
    QTest::newRow("unknown state") << "TANDO_BRIDGE_STATE disconnected" << none;
    QTest::newRow("web activity is no state") << "TANDO_WEB_ACTIVITY" << none;
    QTest::newRow("empty") << "" << none;
}

void TestRunnerEventParser::parse() {
    QFETCH(QString, line);
    QFETCH(std::optional<RunnerEvent>, event);

    // Two empty optionals are equal, and an empty one never equals an event.
    QVERIFY(RunnerEventParser::parse(line) == event);
}

QTEST_GUILESS_MAIN(TestRunnerEventParser)
#include "tst_runner_event_parser.moc"
