// Measures, on rendered pictures of the panel, its popover and the welcome window in light and
// dark, the contrast of every text against what is behind it (WCAG 2.1: at least 4.5:1) and
// of the focus ring against what it is drawn over (at least 3:1).

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "fakes.h"
#include "status_fixture.h"
#include "ui/panel_button.h"
#include "ui/settings_popover.h"
#include "ui/status_menu_panel.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui/welcome_view.h"
#include "ui/welcome_window.h"

using namespace tando::app;
using namespace tando::app::test;
using Case = CalibrationStatus::Case;

namespace {

constexpr double kTextContrast = 4.5;
constexpr double kRingContrast = 3.0;

class NoWelcome final : public WelcomeWindow {
  public:
    void presentIfNeeded() override {}
    void show() override {}
};

double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb colour) {
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text's contrast as drawn: its strongest pixel against the area's most common colour,
// the background it sits on.
double textContrast(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double strongest = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        strongest = std::max(strongest, contrast(it.key(), background));
    }
    return strongest;
}

// Where a widget's text is drawn, in its window's coordinates: the switch's track and the
// legend tiles' icons are not text.
QRect textArea(QWidget* widget) {
    QRect area = widget->rect();
    if (qobject_cast<ToggleSwitch*>(widget) != nullptr) {
        area.setRight(area.right() - 40);
    } else if (qobject_cast<WelcomeStatusItem*>(widget) != nullptr) {
        area.setTop(area.top() + 31);
    }
    return QRect(widget->mapTo(widget->window(), area.topLeft()), area.size());
}

bool hasText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return !label->text().isEmpty();
    }
    // Disabled controls are not held to the ratio.
    return (qobject_cast<QAbstractButton*>(widget) != nullptr && widget->isEnabled()) ||
           qobject_cast<WelcomeStatusItem*>(widget) != nullptr;
}

QImage picture(QWidget* window) {
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every shown text of window against 4.5:1; returns how many it measured.
int checkTexts(QWidget* window) {
    const QImage image = picture(window);
    int measured = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || !widget->isVisibleTo(window) || !hasText(widget)) {
            continue;
        }
        const double ratio = textContrast(image, textArea(widget));
        const QString name = widget->objectName().isEmpty()
                                 ? QString::fromLatin1(widget->metaObject()->className())
                                 : widget->objectName();
        qInfo("%s %s: %.2f", qPrintable(window->objectName()), qPrintable(name), ratio);
        if (ratio < kTextContrast) {
            qWarning("%s: %.2f:1", qPrintable(name), ratio);
            return -1;
        }
        ++measured;
    }
    return measured;
}

// Each button of window focused in turn: the pixels the focus changes that reach 3:1 against
// what was there must go at least half way round the box they span.
bool checkFocusRings(QWidget* window) {
    for (PanelButton* button : window->findChildren<PanelButton*>()) {
        if (button->window() != window || !button->isVisibleTo(window) || !button->isEnabled()) {
            continue;
        }
        button->clearFocus();
        const QImage without = picture(window);
        button->setFocus();
        if (!button->hasFocus()) {
            qWarning("%s takes no focus", qPrintable(button->title()));
            return false;
        }
        const QImage with = picture(window);
        const QRect area =
            textArea(button).united(QRect(button->mapTo(window, QPoint(0, 0)), button->size()));
        int ring = 0;
        QRect bounds;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (contrast(with.pixel(x, y), without.pixel(x, y)) >= kRingContrast) {
                    ++ring;
                    bounds |= QRect(x, y, 1, 1);
                }
            }
        }
        qInfo("%s ring: %d pixels at 3:1 around %dx%d", qPrintable(button->title()), ring,
              bounds.width(), bounds.height());
        // A ring round what it marks (the switch's track, the others' whole shape), not a line.
        if (bounds.height() < 14 || ring < bounds.width() + bounds.height()) {
            qWarning("%s: no focus ring at 3:1", qPrintable(button->title()));
            return false;
        }
    }
    return true;
}

void activate(QWidget* window) {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

}  // namespace

class TestContrast : public QObject {
    Q_OBJECT

  private slots:
    void panelAndPopover_data();
    void panelAndPopover();
    void welcomeWindow_data();
    void welcomeWindow();
};

void TestContrast::panelAndPopover_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestContrast::panelAndPopover() {
    QFETCH(bool, dark);
    // Configured, so that Reapply is enabled; a login error, so that its note shows; a runner
    // message for the last-message line.
    StatusFixture statuses(Case::Configured, QStringLiteral("echo Camera controls applied"));
    QVERIFY(
        StatusFixture::waitFor([&] { return !statuses.runner().latestDiagnostic().isEmpty(); }));
    NoWelcome welcome;
    FakeLaunchAtLogin launchAtLogin;
    FakeUpdaterController updater;
    StatusMenuPanel panel(statuses.bundle(), welcome);
    panel.attach(statuses.runner(), launchAtLogin, updater);
    launchAtLogin.publish(true, QStringLiteral("Operation not permitted"));
    panel.setAppearance(dark ? MenuBarIconAppearance::Dark : MenuBarIconAppearance::Light);
    panel.toggle({});
    panel.setShowsTechnicalDetails(true);
    SettingsPopover& popover = panel.popover();
    QVERIFY(popover.isVisible());

    const int panelTexts = checkTexts(&panel);
    QVERIFY(panelTexts >= 8);  // eyebrow, product, heading, explanation, two rows, version, Quit
    const int popoverTexts = checkTexts(&popover);
    QVERIFY(popoverTexts >= 7);  // switch, note, two buttons, two links, last message
    QVERIFY(checkFocusRings(&popover));
    popover.hide();
    activate(&panel);
    QVERIFY(checkFocusRings(&panel));
}

void TestContrast::welcomeWindow_data() {
    panelAndPopover_data();
}

void TestContrast::welcomeWindow() {
    QFETCH(bool, dark);
    WelcomeView view([] {});
    theme::setAppearance(&view, dark ? MenuBarIconAppearance::Dark : MenuBarIconAppearance::Light);
    view.show();
    activate(&view);
    // Three titles, three rows of two, four legend tiles, the notice's two texts and OK.
    QVERIFY(checkTexts(&view) >= 16);
    QVERIFY(checkFocusRings(&view));
}

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
