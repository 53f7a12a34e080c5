/*
 * Tests the tray icon from the colour-scheme answer down to the pixels, tooltip and menu the user
 * meets. A fake source hands answers to the appearance tracker, which settles on light or dark in
 * a later turn of the event loop; the label redraws its icon from that and from the status of a
 * runner driven by a shell script. Because of that delay, a test calls processEvents() between
 * sending an answer and checking its effect. Clicks and menu actions are triggered directly, and a
 * recording menu and log show what the label did with them.
 */
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "fakes.h"
#include "status_fixture.h"
#include "ui/menu_bar_appearance_tracker.h"
#include "ui/menu_bar_status_label.h"
#include "ui/status_menu.h"

using namespace tando::app;
using namespace tando::app::test;
using Case = CalibrationStatus::Case;

namespace {

// Stands in for the panel: it opens nothing and keeps one rectangle per toggle, so the length of
// the list is the number of times the panel was asked for.
class RecordingStatusMenu final : public StatusMenu {
  public:
    QList<QRect> toggles;

    void attach(RunnerController&, LaunchAtLoginController&, UpdaterController&) override {}
    void toggle(const QRect& iconGeometry) override { toggles.append(iconGeometry); }
};

const QString kNoTray = QStringLiteral("[APP] No system tray is available");

// The icon's pixel under the dot and one on the camera body, at its natural size.
QColor dotPixel(const QIcon& icon) {
    return icon.pixmap(QSize(20, 18), 1.0).toImage().pixelColor(9, 10);
}
QColor bodyPixel(const QIcon& icon) {
    return icon.pixmap(QSize(20, 18), 1.0).toImage().pixelColor(3, 12);
}

// A label shown for a supervisor in the given status, with a hand-driven colour scheme.
struct LabelFixture {
    // Showing the label in the constructor means a test starts with a drawn icon, and with the
    // message about a missing tray already logged where there is none.
    explicit LabelFixture(Case status, const QString& thenScript = {})
        : statuses(status, thenScript), tracker(source), label(menu, tracker, log) {
        label.show(statuses.runner());
    }

    StatusFixture statuses;
    FakeColorSchemeSource source;
    MenuBarAppearanceTracker tracker;
    RecordingStatusMenu menu;
    RecordingLog log;
    // Declared last because it is built from the menu, tracker and log above it; members are
    // destroyed in reverse order, so it also goes before them.
    MenuBarStatusLabel label;
};

}  // namespace

class TestMenuBarStatusLabel : public QObject {
    Q_OBJECT

  private slots:
    void appearanceChangesArriveOneTurnLater();
    void unusableAnswersFallBackToThePalette();
    void iconFollowsStatusAndAppearance();
    void clickAndMenuOpenThePanelOrQuit();
    void trayHost();
};

void TestMenuBarStatusLabel::appearanceChangesArriveOneTurnLater() {
    FakeColorSchemeSource source;
    MenuBarAppearanceTracker tracker(source);
    // The tracker asks once by itself when constructed; until an answer comes, the palette gives
    // Light.
    QCOMPARE(source.requests, 1);
    QCOMPARE(tracker.appearance(), MenuBarIconAppearance(MenuBarIconAppearance::Light));
    QSignalSpy changes(&tracker, &MenuBarAppearanceTracker::appearanceChanged);

    source.send(QVariant(1u));
    // Still the old value: send() must not change the appearance within the call, only once the
    // event loop has run.
    QCOMPARE(tracker.appearance(), MenuBarIconAppearance(MenuBarIconAppearance::Light));
    QCOMPARE(changes.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(tracker.appearance(), MenuBarIconAppearance(MenuBarIconAppearance::Dark));
    QCOMPARE(changes.count(), 1);

    // The same answer again: delivered, but nothing changes and nobody is told.
    source.send(QVariant(1u));
    QCoreApplication::processEvents();
    QCOMPARE(changes.count(), 1);

    source.send(QVariant(2u));
    QCoreApplication::processEvents();
    QCOMPARE(tracker.appearance(), MenuBarIconAppearance(MenuBarIconAppearance::Light));
    QCOMPARE(changes.count(), 2);
}

void TestMenuBarStatusLabel::unusableAnswersFallBackToThePalette() {
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow.
    const QPalette original = QGuiApplication::palette();
    FakeColorSchemeSource source;
    MenuBarAppearanceTracker tracker(source);
    source.send(QVariant(QStringLiteral("garbage")));
    QCoreApplication::processEvents();
    QCOMPARE(tracker.appearance(), MenuBarIconAppearance(MenuBarIconAppearance::Light));

    // With no usable portal answer, a dark theme palette makes the bar dark.
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QGuiApplication::setPalette(dark);
    QCoreApplication::processEvents();
    QCOMPARE(tracker.appearance(), MenuBarIconAppearance(MenuBarIconAppearance::Dark));
    QGuiApplication::setPalette(original);
    QCoreApplication::processEvents();
    QCOMPARE(tracker.appearance(), MenuBarIconAppearance(MenuBarIconAppearance::Light));
}

void TestMenuBarStatusLabel::iconFollowsStatusAndAppearance() {
    // The script blocks in read until reapply() writes a line to it, and only then reports
    // configuring, so the status stays Configured for the first half of the test.
    LabelFixture fixture(Case::Configured,
                         QStringLiteral("read line; echo TANDO_BRIDGE_STATE configuring"));
    MenuBarStatusLabel& label = fixture.label;

    QCOMPARE(label.accessibleName(), QStringLiteral("Camera configured"));
    QCOMPARE(label.trayIcon().toolTip(),
             QString::fromUtf8("Ready for inspection \u2014 Camera controls ready. See the "
                               "inspection app for each camera."));
    // At natural size the colours are compared exactly, unlike the tolerant comparison in the
    // renderer's test.
    QCOMPARE(dotPixel(label.trayIcon().icon()).rgba(),
             QColor::fromRgbF(0.12f, 0.58f, 0.32f).rgba());
    QCOMPARE(bodyPixel(label.trayIcon().icon()).rgba(), QColor(0, 0, 0, 235).rgba());

    fixture.source.send(QVariant(1u));
    QCoreApplication::processEvents();
    // The dark appearance swaps the nearly opaque black body (alpha 235) for a nearly opaque white
    // one (alpha 242).
    QCOMPARE(bodyPixel(label.trayIcon().icon()).rgba(), QColor(255, 255, 255, 242).rgba());

    // Reapply makes the scripted runner report configuring: a black dot, a new name.
    fixture.statuses.runner().reapply();
    QVERIFY(StatusFixture::waitFor(
        [&] { return fixture.statuses.runner().status().kind() == Case::Configuring; }));
    QCOMPARE(label.accessibleName(), QStringLiteral("Configuring camera\u2026"));
    QCOMPARE(label.trayIcon().toolTip(),
             QString::fromUtf8("Preparing your camera\u2026 \u2014 Applying color calibration."));
    // The appearance is still dark here, so the black dot comes from the status and does not
    // follow the body colour.
    QCOMPARE(dotPixel(label.trayIcon().icon()).rgba(), QColor(Qt::black).rgba());
}

void TestMenuBarStatusLabel::clickAndMenuOpenThePanelOrQuit() {
    LabelFixture fixture(Case::Waiting);
    MenuBarStatusLabel& label = fixture.label;

    // The label hands out its icon as const; emitting the click signal by hand needs a mutable
    // one.
    auto& tray = const_cast<QSystemTrayIcon&>(label.trayIcon());
    emit tray.activated(QSystemTrayIcon::Trigger);
    QCOMPARE(fixture.menu.toggles.size(), 1);
    // A context click belongs to the icon's own menu and must not toggle the panel as well, so the
    // count stays at 1.
    emit tray.activated(QSystemTrayIcon::Context);
    QCOMPARE(fixture.menu.toggles.size(), 1);

    // The order matters: the first action toggles the panel like a click, the second asks to quit.
    const QList<QAction*> actions = tray.contextMenu()->actions();
    QCOMPARE(actions.size(), 2);
    actions[0]->trigger();
    QCOMPARE(fixture.menu.toggles.size(), 2);
    QSignalSpy quit(&label, &MenuBarStatusLabel::quitChosen);
    QCOMPARE(actions[1]->text(), QStringLiteral("Quit"));
    actions[1]->trigger();
    // Quitting is only announced through a signal; the label does not end the application itself,
    // or this line would not be reached.
    QCOMPARE(quit.count(), 1);
}

// Offscreen there is no tray: the application runs on and says why, once. Under Xvfb with a
// tray host (TANDO_EXPECT_TRAY=1) the icon must be shown and placed.
void TestMenuBarStatusLabel::trayHost() {
    LabelFixture fixture(Case::Waiting);
    MenuBarStatusLabel& label = fixture.label;

    if (qEnvironmentVariableIntValue("TANDO_EXPECT_TRAY") == 1) {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(label.trayIcon().isVisible());
        // The tray host places the icon in its own time, so the geometry is polled instead of read
        // once.
        QTRY_VERIFY(!label.trayIcon().geometry().isEmpty());
        QCOMPARE(fixture.log.count(kNoTray), 0);
    } else {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QCOMPARE(fixture.log.count(kNoTray), 1);
        // Re-rendering the icon does not repeat it.
        fixture.source.send(QVariant(1u));
        // The new appearance causes a redraw once this turn is processed, which gives a repeated
        // message the chance to show up.
        QCoreApplication::processEvents();
        QCOMPARE(fixture.log.count(kNoTray), 1);
    }
}

// Tray icons, menus and palettes need a GUI application, which this main provides.
QTEST_MAIN(TestMenuBarStatusLabel)
#include "tst_menu_bar_status_label.moc"
