/*
 * Drives the welcome window through its controller, with a fake settings store in place of the
 * user's settings. The completed flag decides whether presentIfNeeded() shows the window;
 * confirming it sets the flag, while merely closing it leaves the flag alone. The controller keeps
 * one window and shows it again on request, whatever the flag says. The last test reads pixels
 * from the legend's tiles to check that their icons follow the light or dark appearance.
 */
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "fakes.h"
#include "platform/settings_keys.h"
#include "status_fixture.h"
#include "ui/menu_bar_icon_appearance.h"
#include "ui/status_menu_panel.h"
#include "ui/welcome_view.h"
#include "ui/welcome_window_controller.h"

using namespace tando::app;
using namespace tando::app::test;
using Case = CalibrationStatus::Case;

namespace {

const QString& kFlag = settings_keys::kCompletedWelcome;

// Counts hidden windows too, since topLevelWidgets() lists them, so a closed window left behind by
// a second one would be noticed.
int welcomeWindows() {
    int count = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        count += qobject_cast<WelcomeView*>(window) != nullptr ? 1 : 0;
    }
    return count;
}

}  // namespace

class TestWelcomeWindow : public QObject {
    Q_OBJECT

  private slots:
    void presentIfNeeded_data();
    void presentIfNeeded();
    void okWritesTheFlagAndCloses_data();
    void okWritesTheFlagAndCloses();
    void closeButtonLeavesTheFlag();
    void setupGuideReusesTheOneWindow();
    void legendFollowsTheWindowsAppearance_data();
    void legendFollowsTheWindowsAppearance();
};

void TestWelcomeWindow::presentIfNeeded_data() {
    QTest::addColumn<QVariant>("flag");
    QTest::addColumn<bool>("shown");
    // An invalid QVariant means that the key is not written at all, which is a different case from
    // a stored false.
    QTest::newRow("never completed") << QVariant() << true;
    QTest::newRow("completed") << QVariant(true) << false;
    QTest::newRow("stored false") << QVariant(false) << true;
}

void TestWelcomeWindow::presentIfNeeded() {
    QFETCH(QVariant, flag);
    QFETCH(bool, shown);
    FakeSettingsStore settings;
    if (flag.isValid()) {
        settings.setValue(kFlag, flag);
    }
    WelcomeWindowController controller(settings);
    controller.presentIfNeeded();
    // For a completed flag the window must not even be created, so the pointer is checked and not
    // just the visibility.
    QCOMPARE(controller.window() != nullptr, shown);
    if (shown) {
        QWidget* window = controller.window();
        QVERIFY(window->isVisible());
        QCOMPARE(window->size(), QSize(520, 700));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->windowTitle(), QStringLiteral("Tando Camera Helper"));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        // A window to assistive technology, named by its title, with no decoration in it.
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window);
        QCOMPARE(frame->role(), QAccessible::Window);
        QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Tando Camera Helper"));
        QCOMPARE(frame->parent(), QAccessible::queryAccessibleInterface(qApp));
        // A child without the property passes: an unset property reads as an invalid QVariant,
        // whose toBool() is false.
        for (int i = 0; i < frame->childCount(); ++i) {
            QVERIFY(!frame->child(i)->object()->property("tandoDecorative").toBool());
        }
    }
}

void TestWelcomeWindow::okWritesTheFlagAndCloses_data() {
    QTest::addColumn<int>("key");
    // 0 is no key used here; it selects the mouse click in the test.
    QTest::newRow("click") << 0;
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void TestWelcomeWindow::okWritesTheFlagAndCloses() {
    QFETCH(int, key);
    FakeSettingsStore settings;
    WelcomeWindowController controller(settings);
    controller.show();
    QWidget* window = controller.window();
    window->activateWindow();
    // Activation can take effect later than the call that asks for it, and Qt's shortcut handling
    // depends on the active window, so keys are sent only once it is active.
    QVERIFY(QTest::qWaitForWindowActive(window));
    if (key == 0) {
        QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("ok")), Qt::LeftButton);
    } else {
        QTest::keyClick(window, Qt::Key(key));
    }
    QCOMPARE(settings.value(kFlag), QVariant(true));
    // The pointer is used after the window has closed, so closing must hide the window and not
    // delete it.
    QVERIFY(!window->isVisible());

    // Completed: start-up does not show it again.
    controller.presentIfNeeded();
    QVERIFY(!window->isVisible());
}

void TestWelcomeWindow::closeButtonLeavesTheFlag() {
    FakeSettingsStore settings;
    WelcomeWindowController controller(settings);
    controller.presentIfNeeded();
    controller.window()->close();
    // The flag must stay absent, not become false; the next presentIfNeeded() then shows the
    // window again.
    QVERIFY(!settings.value(kFlag).isValid());
    controller.presentIfNeeded();
    QVERIFY(controller.window()->isVisible());
}

void TestWelcomeWindow::setupGuideReusesTheOneWindow() {
    FakeSettingsStore settings;
    // With the flag set, start-up would show nothing, so a window that appears below is owed to
    // the click alone.
    settings.setValue(kFlag, true);
    WelcomeWindowController controller(settings);
    StatusFixture statuses(Case::Waiting);
    // Declared last, so the panel is destroyed before the controller and the statuses it was
    // given.
    StatusMenuPanel panel(statuses.bundle(), controller);
    auto* setupGuide = panel.findChild<QWidget*>(QStringLiteral("setupGuide"));

    QTest::mouseClick(setupGuide, Qt::LeftButton);
    QWidget* first = controller.window();
    QVERIFY(first != nullptr && first->isVisible());
    QTest::mouseClick(setupGuide, Qt::LeftButton);
    QCOMPARE(controller.window(), first);
    first->close();
    QTest::mouseClick(setupGuide, Qt::LeftButton);
    // Same pointer after a close: the hidden window is shown again rather than replaced.
    QCOMPARE(controller.window(), first);
    QVERIFY(first->isVisible());
    QCOMPARE(welcomeWindows(), 1);
}

void TestWelcomeWindow::legendFollowsTheWindowsAppearance_data() {
    QTest::addColumn<MenuBarIconAppearance>("appearance");
    QTest::newRow("light") << MenuBarIconAppearance(MenuBarIconAppearance::Light);
    QTest::newRow("dark") << MenuBarIconAppearance(MenuBarIconAppearance::Dark);
}

void TestWelcomeWindow::legendFollowsTheWindowsAppearance() {
    QFETCH(MenuBarIconAppearance, appearance);
    FakeSettingsStore settings;
    WelcomeWindowController controller(settings);
    // Set before show(), so the window has to have the right icons from its first appearance.
    controller.setAppearance(appearance);
    controller.show();

    const QList<WelcomeStatusItem*> tiles = controller.window()->findChildren<WelcomeStatusItem*>();
    // Also guards the loop below: a failed comparison leaves the function, so expected[i] stays
    // within its four entries. The order of findChildren() must match that list.
    QCOMPARE(tiles.size(), 4);
    // The dot colours hold for both appearances, black included; only the camera body changes with
    // them.
    const QList<std::tuple<QString, Case, QColor>> expected{
        {"Disconnected", Case::Waiting, Qt::black},
        {"Ready", Case::Configured, QColor::fromRgbF(0.12f, 0.58f, 0.32f)},
        {"Reconnect", Case::ReconnectRequired, QColor::fromRgbF(0.95f, 0.57f, 0.05f)},
        {"Problem", Case::Failed, QColor::fromRgbF(0.78f, 0.16f, 0.16f)},
    };
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        const auto& [title, status, dot] = expected[i];
        QCOMPARE(tiles[i]->accessibleName(), title);
        QCOMPARE(tiles[i]->status().kind(), status);
        // The icon sits centred at the tile's top: its dot and a point of the camera body.
        const QImage image = tiles[i]->grab().toImage();
        // The icon is 20 wide. In a tile 100 wide it starts at x = 40, so the dot is read at (49,
        // 19) and the body at (43, 21). These are image pixels, which match widget coordinates
        // only at a device pixel ratio of 1.
        const QPoint icon((tiles[i]->width() - 20) / 2, 9);
        // Compared as rgba() because fromRgbF() keeps more than 8 bits a channel, which a colour
        // read from the image would not equal.
        QCOMPARE(image.pixelColor(icon + QPoint(9, 10)).rgba(), dot.rgba());
        const QColor body = image.pixelColor(icon + QPoint(3, 12));
        // Lightness runs from 0 to 255: the body must be in the upper half on a dark background
        // and in the lower half on a light one.
        QCOMPARE(body.lightness() > 128, appearance.isDark());
    }
}

QTEST_MAIN(TestWelcomeWindow)
#include "tst_welcome_window.moc"
