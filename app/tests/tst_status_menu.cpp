/*
 * Drives the status panel and its settings popover as a user would, with a runner brought to a
 * chosen status and fakes around it. Apart from the version test, each test builds a PanelFixture,
 * finds widgets by object name, then clicks, presses keys or publishes a change and checks text,
 * geometry, focus or what the fakes recorded. The panel opens and closes with toggle, its popover
 * with setShowsTechnicalDetails or the settings row, and closing the panel takes the popover
 * along. Script text given to the fixture makes the runner report more after the first status, so
 * tests wait for that output.
 */
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "fakes.h"
#include "status_fixture.h"
#include "ui/companion_camera_status_icon.h"
#include "ui/glyph.h"
#include "ui/palette.h"
#include "ui/settings_popover.h"
#include "ui/status_menu_panel.h"
#include "ui/toggle_switch.h"
#include "ui/welcome_window.h"

using namespace tando::app;
using namespace tando::app::test;
using Case = CalibrationStatus::Case;

// Lets a status be stored in a test data column.
Q_DECLARE_METATYPE(Case)

namespace {

// Counts the requests to show the welcome window and opens nothing, so a test can tell that the
// setup guide row got through.
class CountingWelcome final : public WelcomeWindow {
  public:
    int shows = 0;

    void presentIfNeeded() override {}
    void show() override { ++shows; }
};

// A panel attached to a supervisor in the given status, with fakes for the rest.
struct PanelFixture {
    explicit PanelFixture(Case status, const QString& thenScript = {},
                          StatusMenuPanel::Presentation presentation =
                              StatusMenuPanel::Presentation::PopupAtStatusItem)
        : statuses(status, thenScript), panel(statuses.bundle(), welcome, presentation) {
        panel.attach(statuses.runner(), launchAtLogin, updater);
    }

    template <typename T>
    T* find(const char* name) {
        // The search covers descendants at every depth, the popover's controls included. A wrong
        // name or a wrong T ends the run with the name printed, so callers use the result without
        // a null check.
        T* widget = panel.findChild<T*>(QLatin1String(name));
        if (widget == nullptr) {
            qFatal("no widget %s", name);
        }
        return widget;
    }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    void clickRow(const char* name) { QTest::mouseClick(find<QWidget>(name), Qt::LeftButton); }

    // The order of these members matters. The panel is built from the bundle in statuses and from
    // welcome, so both must be declared before it; being last, it is also destroyed first, while
    // the controllers it was attached to still exist.
    StatusFixture statuses;
    CountingWelcome welcome;
    FakeLaunchAtLogin launchAtLogin;
    FakeUpdaterController updater;
    StatusMenuPanel panel;
};

}  // namespace

class TestStatusMenu : public QObject {
    Q_OBJECT

  private slots:
    void eachStatus_data();
    void eachStatus();
    void openPanelUpdatesInPlace();
    void loginNote_data();
    void loginNote();
    void buttonsCallTheControllers();
    void popoverOpensAndClosesWithItsRow();
    void longDiagnosticWrapsToThreeLinesAndNeverWidens();
    void version_data();
    void version();
    void quit();
    void popupOpensNextToTheIcon_data();
    void popupOpensNextToTheIcon();
    void ordinaryWindowIsLeftToTheWindowManager();
    void keyboardOpensOnTheFirstControl();
    void returnAndSpaceActivate_data();
    void returnAndSpaceActivate();
    void accessibleTree();
    void hiddenDiagnosticStaysUnchanged();
};

void TestStatusMenu::eachStatus_data() {
    QTest::addColumn<Case>("status");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QColor>("dot");
    // True for configured alone among the six statuses, which is why the test that clicks reapply
    // starts from there.
    QTest::addColumn<bool>("reapply");

    const QColor green = QColor::fromRgbF(0.12f, 0.58f, 0.32f);
    const QColor amber = QColor::fromRgbF(0.95f, 0.57f, 0.05f);
    const QColor red = QColor::fromRgbF(0.78f, 0.16f, 0.16f);
    QTest::newRow("configured") << Case::Configured << "Ready for inspection"
                                << "Camera controls ready. See the inspection app for each camera."
                                << green << true;
    QTest::newRow("reconnect required")
        << Case::ReconnectRequired << "Reconnect the camera"
        << "Disconnect and reconnect the camera for correct color calibration." << amber << false;
    QTest::newRow("failed") << Case::Failed << "Camera needs attention"
                            << "Close any app using the camera. Disconnect and reconnect it." << red
                            << false;
    QTest::newRow("runner unavailable")
        << Case::RunnerUnavailable << "Camera Helper needs attention"
        << "Restart the Camera Helper." << red << false;
    QTest::newRow("waiting") << Case::Waiting << "Connect the camera"
                             << "Connect a Full Spectrum or Monochrome camera." << QColor(Qt::black)
                             << false;
    QTest::newRow("configuring") << Case::Configuring
                                 << QString::fromUtf8("Preparing your camera\u2026")
                                 << "Applying color calibration." << QColor(Qt::black) << false;
}

void TestStatusMenu::eachStatus() {
    QFETCH(Case, status);
    QFETCH(QString, heading);
    QFETCH(QString, explanation);
    QFETCH(QColor, dot);
    QFETCH(bool, reapply);

    PanelFixture fixture(status);
    QCOMPARE(fixture.text("heading"), heading);
    QCOMPARE(fixture.text("explanation"), explanation);
    QCOMPARE(fixture.find<QWidget>("reapply")->isEnabled(), reapply);

    // The tile's dot over the camera's lens has the indicator colour.
    auto* tile = fixture.find<CompanionCameraStatusIcon>("statusIcon");
    // grab renders the tile even though the panel is never opened. The lens position is in widget
    // coordinates and serves directly as a pixel position, which fits a device pixel ratio of 1.
    const QImage image = tile->grab().toImage();
    const QPointF lens = glyph::cameraLensForCentre(QPointF(27, 27), 25);
    // A QColor made from fractions keeps 16 bits a channel, while the grabbed pixel has eight.
    // Taking rgba() of both brings them to eight bits; comparing the colours themselves could fail
    // on the lost precision.
    QCOMPARE(image.pixelColor(lens.toPoint()).rgba(), dot.rgba());
}

// The script blocks in read until a line reaches its input, so configuring cannot be reported
// before the click. Panel and popover must both stay open while their contents change.
void TestStatusMenu::openPanelUpdatesInPlace() {
    // Reapply makes the scripted runner report configuring.
    PanelFixture fixture(Case::Configured,
                         QStringLiteral("read line; echo TANDO_BRIDGE_STATE configuring"));
    fixture.panel.toggle({});
    fixture.panel.setShowsTechnicalDetails(true);
    QVERIFY(fixture.panel.popover().isVisible());

    QTest::mouseClick(fixture.find<QWidget>("reapply"), Qt::LeftButton);
    // The script answers asynchronously, so the heading is polled; once it has changed, the button
    // and both windows can be checked at once.
    QVERIFY(StatusFixture::waitFor([&] {
        return fixture.text("heading") == QString::fromUtf8("Preparing your camera\u2026");
    }));
    QVERIFY(!fixture.find<QWidget>("reapply")->isEnabled());
    QVERIFY(fixture.panel.isVisible());
    QVERIFY(fixture.panel.popover().isVisible());
}

void TestStatusMenu::loginNote_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no error") << QString() << false;
    QTest::newRow("error") << QStringLiteral("Operation not permitted") << true;
}

void TestStatusMenu::loginNote() {
    QFETCH(QString, error);
    QFETCH(bool, shown);

    PanelFixture fixture(Case::Waiting);
    fixture.launchAtLogin.publish(true, error);
    auto* note = fixture.find<QLabel>("loginNote");
    // The popover is still closed, so isVisible would be false in both rows. isVisibleTo tells
    // whether the note would show if the popover did.
    QCOMPARE(note->isVisibleTo(&fixture.panel.popover()), shown);
    if (shown) {
        QCOMPARE(note->text(), "Login setting: " + error);
    }
    // Opened, the popover has the room its controls and the note need.
    fixture.panel.toggle({});
    fixture.panel.setShowsTechnicalDetails(true);
    SettingsPopover& popover = fixture.panel.popover();
    QCOMPARE(note->isVisible(), shown);
    // A popover too short for the note would squeeze its controls below their minimum height.
    // Hidden controls are passed over, as their height says nothing about the layout on screen.
    for (QWidget* control : popover.findChildren<QWidget*>()) {
        QVERIFY2(!control->isVisible() || control->height() >= control->minimumSizeHint().height(),
                 qPrintable(control->objectName()));
    }
    // Closes the panel and the popover with it. The switch must be on in both rows: an error
    // beside the published state does not change that state.
    fixture.panel.toggle({});
    QVERIFY(fixture.find<ToggleSwitch>("loginSwitch")->isOn());

    // The error goes away with the next successful change.
    fixture.launchAtLogin.publish(false, {});
    QVERIFY(!note->isVisibleTo(&fixture.panel.popover()));
    QVERIFY(!fixture.find<ToggleSwitch>("loginSwitch")->isOn());
}

// The panel is not opened here: QTest delivers each click straight to the widget, so the wiring is
// tested without any window on screen.
void TestStatusMenu::buttonsCallTheControllers() {
    PanelFixture fixture(Case::Configured);

    // The switch asks the controller and keeps showing what the controller publishes.
    QTest::mouseClick(fixture.find<QWidget>("loginSwitch"), Qt::LeftButton);
    // The click asks for true, the opposite of the state shown. No publish follows, so the switch
    // must still be off; a switch that flipped by itself would show a setting that may not have
    // been applied.
    QCOMPARE(fixture.launchAtLogin.requests, QList<bool>{true});
    QVERIFY(!fixture.find<ToggleSwitch>("loginSwitch")->isOn());

    QTest::mouseClick(fixture.find<QWidget>("checkForUpdates"), Qt::LeftButton);
    QCOMPARE(fixture.updater.checks, 1);
    QTest::mouseClick(fixture.find<QWidget>("copyDiagnostics"), Qt::LeftButton);
    // Looks for one fragment, which leaves the rest of the copied report free to change.
    QVERIFY(fixture.statuses.clipboard().text.contains("Camera configured"));
    QTest::mouseClick(fixture.find<QWidget>("openLogs"), Qt::LeftButton);
    QCOMPARE(fixture.statuses.fileBrowser().revealed.size(), 1);
    fixture.clickRow("setupGuide");
    QCOMPARE(fixture.welcome.shows, 1);
}

void TestStatusMenu::popoverOpensAndClosesWithItsRow() {
    PanelFixture fixture(Case::Waiting);
    fixture.panel.toggle({});
    QVERIFY(fixture.panel.isVisible());
    QVERIFY(!fixture.panel.showsTechnicalDetails());

    fixture.clickRow("settingsRow");
    QVERIFY(fixture.panel.showsTechnicalDetails());
    QVERIFY(fixture.panel.popover().isVisible());
    // Its arrow points at the row's trailing edge.
    auto* row = fixture.find<QWidget>("settingsRow");
    // An x equal to the row's width lies just past its last pixel column, on the trailing edge.
    // Global coordinates are needed because the popover is a window of its own.
    const QPoint rowMiddle = row->mapToGlobal(QPoint(row->width(), row->height() / 2));
    // The popover's left side may lie up to 13 pixels to either side of the row's edge.
    QVERIFY(std::abs(fixture.panel.popover().geometry().left() - rowMiddle.x()) <= 13);
    // The x is 20 pixels inside the popover and so holds by itself; what is tested is that the
    // popover's height spans the middle of the row, where the arrow has to point.
    QVERIFY(fixture.panel.popover().geometry().contains(
        QPoint(fixture.panel.popover().geometry().left() + 20, rowMiddle.y())));

    fixture.clickRow("settingsRow");
    QVERIFY(!fixture.panel.showsTechnicalDetails());
    QVERIFY(!fixture.panel.popover().isVisible());

    // Dismissed the usual way (Escape), the flag follows.
    fixture.clickRow("settingsRow");
    QVERIFY(fixture.panel.popover().isVisible());
    // This call goes past setShowsTechnicalDetails, so the panel has to notice the closing by
    // itself. With a stale flag, the next click on the row would try to close a popover that is
    // already gone.
    fixture.panel.popover().close();
    QVERIFY(!fixture.panel.showsTechnicalDetails());

    // Closing the panel closes its popover.
    fixture.clickRow("settingsRow");
    fixture.panel.toggle({});
    QVERIFY(!fixture.panel.isVisible());
    QVERIFY(!fixture.panel.popover().isVisible());
    QVERIFY(!fixture.panel.showsTechnicalDetails());
}

// A word of 600 letters offers no blank to wrap at, so it fits only if it is broken between
// letters and then cut short.
void TestStatusMenu::longDiagnosticWrapsToThreeLinesAndNeverWidens() {
    const QString word(600, u'x');
    PanelFixture fixture(Case::Configured, QStringLiteral("echo ") + word);
    QVERIFY(StatusFixture::waitFor(
        [&] { return fixture.statuses.runner().latestDiagnostic() == word; }));
    fixture.panel.toggle({});
    fixture.panel.setShowsTechnicalDetails(true);

    auto* diagnostic = fixture.find<QLabel>("latestDiagnostic");
    // The breaks are part of the label's text, which is why they can be counted here. The third
    // line ends in an ellipsis in place of the letters left out, and the first must be an
    // unaltered start of the word.
    const QStringList lines = diagnostic->text().split(u'\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.last().endsWith(QString::fromUtf8("\u2026")));
    QVERIFY(word.startsWith(lines.first()));
    QVERIFY(diagnostic->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // Both widths are compared with constants, so a layout that grew with the message would fail
    // here even if panel and popover grew together.
    QCOMPARE(fixture.panel.width(), StatusMenuPanel::kWidth);
    QCOMPARE(fixture.panel.popover().width(), SettingsPopover::kWidth + 9);
    QVERIFY(diagnostic->geometry().right() < fixture.panel.popover().width());
}

// The footer shows a dash both when the version is absent and when it is not a string. QVariant
// would readily convert 115 to the text \"115\", so the last row passes only if the stored type is
// looked at before the value is used.
void TestStatusMenu::version_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("footer");
    const QString dash = QString::fromUtf8("Tando Camera Helper \u00b7 v\u2014");
    QTest::newRow("present") << QVariant(QStringLiteral("1.1.5"))
                             << QString::fromUtf8("Tando Camera Helper \u00b7 v1.1.5");
    QTest::newRow("absent") << QVariant() << dash;
    QTest::newRow("not text") << QVariant(115) << dash;
}

void TestStatusMenu::version() {
    QFETCH(QVariant, value);
    QFETCH(QString, footer);
    FakeBundle bundle;
    // An invalid value stands for an absent entry: the key is left out of the bundle rather than
    // inserted with nothing in it.
    if (value.isValid()) {
        bundle.info.insert(QStringLiteral("CFBundleShortVersionString"), value);
    }
    CountingWelcome welcome;
    // attach is not called, so the footer has to be complete once the constructor returns.
    StatusMenuPanel panel(bundle, welcome);
    QCOMPARE(panel.findChild<QLabel*>(QStringLiteral("version"))->text(), footer);
}

// Quitting is only a signal from the panel, so one test can go through both ways, the keyboard and
// the button, and count one emission for each.
void TestStatusMenu::quit() {
    PanelFixture fixture(Case::Configured);
    QSignalSpy terminate(&fixture.panel, &StatusMenuPanel::terminateRequested);
    fixture.panel.toggle({});
    fixture.panel.activateWindow();
    // Qt matches shortcuts against the active window. Without this wait the key press could come
    // before the activation and be lost.
    QVERIFY(QTest::qWaitForWindowActive(&fixture.panel));
    QTest::keyClick(&fixture.panel, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(terminate.count(), 1);

    QTest::mouseClick(fixture.find<QWidget>("quit"), Qt::LeftButton);
    QCOMPARE(terminate.count(), 2);
}

void TestStatusMenu::popupOpensNextToTheIcon_data() {
    // The offscreen screen is 800x600.
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QString>("expected");  // which corner of the panel touches what

    QTest::newRow("below an icon at the top") << QRect(500, 0, 24, 24) << QPoint() << "below";
    QTest::newRow("above an icon at the bottom") << QRect(300, 576, 24, 24) << QPoint() << "above";
    QTest::newRow("kept on the screen at its right edge")
        << QRect(776, 0, 24, 24) << QPoint() << "right edge";
    // A tray over D-Bus reports no geometry: the pointer that clicked stands for the icon.
    QTest::newRow("pointer in the top right corner") << QRect() << QPoint(799, 0) << "right edge";
}

void TestStatusMenu::popupOpensNextToTheIcon() {
    QFETCH(QRect, icon);
    QFETCH(QPoint, pointer);
    QFETCH(QString, expected);
    PanelFixture fixture(Case::Waiting);
    // Rows with an icon put the pointer at (0, 0), far from the expected place, so a panel that
    // followed the pointer despite a known icon would be caught.
    QCursor::setPos(pointer);
    fixture.panel.toggle(icon);
    QVERIFY(fixture.panel.isVisible());
    QVERIFY(fixture.panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    const QRect panel = fixture.panel.geometry();
    // An empty rectangle means the icon's place is unknown, and the pointer takes over as the
    // anchor.
    const QPoint anchor = icon.isEmpty() ? pointer : icon.center();
    if (expected == QLatin1String("below")) {
        // QRect::bottom() is the last row inside the rectangle. An icon at y 0 with height 24 ends
        // at 23, so the panel starts at 24 and touches it without overlap.
        QCOMPARE(panel.top(), icon.bottom() + 1);
        // Centred on the icon: one that covers x 500 to 523 has its centre at 511, and half the
        // panel's width is taken off that.
        QCOMPARE(panel.left(), anchor.x() - StatusMenuPanel::kWidth / 2);
    } else if (expected == QLatin1String("above")) {
        // The mirror case: the icon starts at 576, so the panel's last row is 575. Below the icon,
        // which ends at 599, the screen has no room left.
        QCOMPARE(panel.bottom(), icon.top() - 1);
        QCOMPARE(panel.left(), anchor.x() - StatusMenuPanel::kWidth / 2);
    } else {
        // Centring on x 787 for the icon, or 799 for the pointer, would run past the last column
        // of the screen, so the panel is moved left until it ends at 799.
        QCOMPARE(panel.right(), 799);
        // The pointer has no height to stay clear of, so there the panel starts at the very top.
        QCOMPARE(panel.top(), icon.isEmpty() ? 0 : icon.bottom() + 1);
    }
}

// Where a client cannot place its windows the panel is titled and closable, and reopens after
// it was closed.
void TestStatusMenu::ordinaryWindowIsLeftToTheWindowManager() {
    PanelFixture fixture(Case::Waiting, {}, StatusMenuPanel::Presentation::OrdinaryWindow);
    StatusMenuPanel& panel = fixture.panel;
    // The icon and pointer used below are in the corner that moves a popup, so an unchanged
    // position shows that neither is used for an ordinary window.
    const QPoint before = panel.pos();
    QCursor::setPos(799, 0);
    panel.toggle(QRect(776, 0, 24, 24));
    QVERIFY(panel.isVisible());
    QCOMPARE(panel.pos(), before);
    QCOMPARE(panel.windowTitle(), QStringLiteral("Tando Camera Helper"));
    QCOMPARE(panel.windowType(), Qt::Window);
    QVERIFY(!panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(panel.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    // Closing may only hide the window: the same panel is opened and closed twice more through
    // toggle, which must go by what is visible and not by its own last call.
    QVERIFY(panel.close());
    QVERIFY(!panel.isVisible());
    panel.toggle({});
    QVERIFY(panel.isVisible());
    panel.toggle({});
    QVERIFY(!panel.isVisible());
}

// As in a menu: opened from the tray, the keyboard starts on the first row; the popover starts
// on its first control.
void TestStatusMenu::keyboardOpensOnTheFirstControl() {
    PanelFixture fixture(Case::Waiting);
    fixture.panel.toggle({});
    QVERIFY(fixture.find<QWidget>("setupGuide")->hasFocus());
    // Each key goes to whatever has the focus at that moment, as from a real keyboard, so every
    // step relies on the one before.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(fixture.find<QWidget>("settingsRow")->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(fixture.panel.popover().isVisible());
    // The popover is a separate window, so the focus has to be moved into it when it opens;
    // otherwise the next key would still go to the row.
    QVERIFY(fixture.find<QWidget>("loginSwitch")->hasFocus());

    // Closed and opened again, the panel starts over on the first row.
    fixture.panel.toggle({});
    // The focus was last in the popover, which the first of the two calls closed along with the
    // panel. Opening again must set the focus anew rather than leave it where it was.
    fixture.panel.toggle({});
    QVERIFY(fixture.find<QWidget>("setupGuide")->hasFocus());
}

void TestStatusMenu::returnAndSpaceActivate_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    // Return and Enter are separate key codes in Qt, for the main keyboard and the keypad, so
    // handling one does not cover the other. Three keys on four controls make twelve rows.
    for (const auto& [key, name] :
         {std::pair{Qt::Key_Return, "Return"}, std::pair{Qt::Key_Enter, "Enter"},
          std::pair{Qt::Key_Space, "Space"}}) {
        for (const char* control : {"setupGuide", "loginSwitch", "checkForUpdates", "openLogs"}) {
            QTest::addRow("%s on %s", name, control) << QString::fromLatin1(control) << int(key);
        }
    }
}

void TestStatusMenu::returnAndSpaceActivate() {
    QFETCH(QString, control);
    QFETCH(int, key);
    PanelFixture fixture(Case::Configured);
    fixture.panel.toggle({});
    // Of the four controls only setupGuide sits in the panel itself. The other three are in the
    // popover, which must be open for them, since a hidden widget cannot hold the focus.
    fixture.panel.setShowsTechnicalDetails(control != QLatin1String("setupGuide"));
    QWidget* widget = fixture.find<QWidget>(control.toLatin1().constData());
    widget->setFocus();
    QVERIFY(widget->hasFocus());
    QTest::keyClick(widget, Qt::Key(key));

    // Each of the four controls leaves its mark in a different recorder. The sum is 1 only if one
    // action ran once: a key that is ignored gives 0, and one handled both on press and on release
    // gives 2.
    const int activations = fixture.welcome.shows + int(fixture.launchAtLogin.requests.size()) +
                            fixture.updater.checks +
                            int(fixture.statuses.fileBrowser().revealed.size());
    QCOMPARE(activations, 1);
}

void TestStatusMenu::accessibleTree() {
    PanelFixture fixture(Case::Configured);
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    QVERIFY(application != nullptr);
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(&fixture.panel);
    // Listed while shown, and only then.
    QCOMPARE(application->indexOfChild(panel), -1);
    fixture.panel.toggle({});
    // The links must agree in both directions: the index found for the panel leads back to it, and
    // its parent is the application. A screen reader may walk either way.
    const int index = application->indexOfChild(panel);
    QVERIFY(index >= 0);
    QCOMPARE(application->child(index), panel);
    QCOMPARE(panel->parent(), application);
    QCOMPARE(panel->role(), QAccessible::Window);
    QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Tando Camera Helper"));
    // The description joins heading and explanation with a dash, so the status can be heard
    // without going through the labels.
    QCOMPARE(panel->text(QAccessible::Description),
             QString::fromUtf8("Ready for inspection \u2014 Camera controls ready. See the "
                               "inspection app for each camera."));

    fixture.panel.setShowsTechnicalDetails(true);
    QAccessibleInterface* popover = QAccessible::queryAccessibleInterface(&fixture.panel.popover());
    QVERIFY(application->indexOfChild(popover) >= 0);
    QCOMPARE(popover->parent(), application);
    QCOMPARE(popover->role(), QAccessible::Window);
    QCOMPARE(popover->text(QAccessible::Name), QStringLiteral("Settings & diagnostics"));

    // What a screen reader walks: every object named, none of them decoration.
    QStringList names;
    // A std::function because the lambda calls itself. A failed check inside leaves only the
    // current call; the failure is still recorded for the test.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            QCOMPARE(node->indexOfChild(child), i);
            const QString name = child->text(QAccessible::Name);
            // A nameless object with the Client role is a plain container. It is left out of the
            // list but still walked, so the controls inside it are checked too.
            if (child->role() != QAccessible::Client || !name.isEmpty()) {
                names.append(name);
            }
            // Widgets that carry this property are meant for the eye only and must not turn up in
            // the tree.
            QVERIFY2(!child->object()->property("tandoDecorative").toBool(),
                     child->object()->metaObject()->className());
            walk(child);
        }
    };
    walk(panel);
    walk(popover);
    // One empty entry means some object has no name; the joined list in the message helps to find
    // its neighbours.
    QVERIFY2(!names.contains(QString()), qPrintable(names.join(u'|')));
    QVERIFY2(names.contains(QStringLiteral("Settings & diagnostics")),
             qPrintable(names.join(u'|')));

    // The ampersand is text: no Alt shortcut.
    auto* settings = fixture.find<QAbstractButton>("settingsRow");
    // Qt buttons take a shortcut from a single ampersand in their text, so a label with a literal
    // one could gain a key by accident.
    QVERIFY(settings->shortcut().isEmpty());

    // The switch is a check box that shows the controller's state; its action asks the controller.
    QAccessibleInterface* toggle =
        QAccessible::queryAccessibleInterface(fixture.find<QWidget>("loginSwitch"));
    QCOMPARE(toggle->role(), QAccessible::CheckBox);
    QCOMPARE(toggle->text(QAccessible::Name), QStringLiteral("Open automatically at login"));
    QVERIFY(toggle->state().checkable);
    QVERIFY(!toggle->state().checked);
    fixture.launchAtLogin.publish(true, {});
    QVERIFY(toggle->state().checked);
    QVERIFY(toggle->actionInterface() != nullptr);
    toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The switch is on, so toggling asks for false. The list holds nothing else, which also shows
    // that the state published above was not sent back as a request. As with a click, the state
    // stays until the controller publishes.
    QCOMPARE(fixture.launchAtLogin.requests, QList<bool>{false});
    QVERIFY(toggle->state().checked);

    // Hidden, the popover leaves the application's children.
    fixture.panel.setShowsTechnicalDetails(false);
    QCOMPARE(application->indexOfChild(popover), -1);
}

// Hidden, the popover's last-message line keeps its text: each change would be announced. It
// shows the latest message once the popover opens.
void TestStatusMenu::hiddenDiagnosticStaysUnchanged() {
    PanelFixture fixture(Case::Configured, QStringLiteral("echo first; echo second"));
    QVERIFY(StatusFixture::waitFor(
        [&] { return fixture.statuses.runner().latestDiagnostic() == QLatin1String("second"); }));
    // Once the runner holds the second message, the first has gone through as well, so an empty
    // label here shows that neither was written while hidden.
    auto* diagnostic = fixture.find<QLabel>("latestDiagnostic");
    QCOMPARE(diagnostic->text(), QString());
    fixture.panel.toggle({});
    fixture.panel.setShowsTechnicalDetails(true);
    // Opening shows the latest message alone; the earlier one is not caught up on.
    QCOMPARE(diagnostic->text(), QStringLiteral("second"));
}

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(TestStatusMenu)
#include "tst_status_menu.moc"
