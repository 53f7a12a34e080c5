/*
 * Checks the rendered tray icon pixel by pixel and the rule that picks its light or dark
 * appearance. The pixel test draws an icon for a status and an appearance, turns it into an image
 * and samples fixed points of it, comparing them with the expected dot and body colours. The
 * resolve test feeds a colour-scheme answer and a theme palette to one function and compares the
 * appearance it returns. Each test slot reads its cases from the slot of the same name ending in
 * _data.
 */
#include <QPalette>
#include <QTest>

#include "ui/indicator_color.h"
#include "ui/menu_bar_icon_appearance.h"
#include "ui/menu_bar_icon_renderer.h"

using namespace tando::app;
using Case = CalibrationStatus::Case;

namespace {

// Points of the 20x18 canvas, from the top-left: the dot's centre, and a point of the camera
// body left of the lens, away from every edge.
constexpr QPointF kDotCentre(9.6, 18 - 7.65);
// pixelAt scales a point and then truncates it, so this point is pixel (3, 12) at ratio 1 and (6,
// 25) at ratio 2; the dot's centre is (9, 10) and (19, 20).
constexpr QPointF kBodyPoint(3.2, 12.5);

QColor pixelAt(const QImage& image, const QPointF& point, qreal ratio) {
    return image.pixelColor(static_cast<int>(point.x() * ratio),
                            static_cast<int>(point.y() * ratio));
}

// Allows each channel, alpha included, to be off by 2, because drawing with partial alpha can
// round a value: 233 matches 235, 232 does not.
bool sameColour(const QColor& actual, const QColor& expected) {
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    return near(actual.red(), expected.red()) && near(actual.green(), expected.green()) &&
           near(actual.blue(), expected.blue()) && near(actual.alpha(), expected.alpha());
}

QPalette paletteWithWindow(const QColor& window) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

}  // namespace

class TestMenuBarIcon : public QObject {
    Q_OBJECT

  private slots:
    void pixels_data();
    void pixels();
    void resolve_data();
    void resolve();
};

// Crosses six statuses with two appearances and two pixel ratios, which makes 24 rows.
void TestMenuBarIcon::pixels_data() {
    QTest::addColumn<CalibrationStatus>("status");
    QTest::addColumn<MenuBarIconAppearance>("appearance");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QColor>("dot");

    // The last check in pixels() compares these with the indicator's colour without tolerance, so
    // a change of shade there must be repeated here.
    const QColor green = QColor::fromRgbF(0.12f, 0.58f, 0.32f);
    const QColor amber = QColor::fromRgbF(0.95f, 0.57f, 0.05f);
    const QColor red = QColor::fromRgbF(0.78f, 0.16f, 0.16f);
    const QList<std::tuple<const char*, CalibrationStatus, QColor>> statuses{
        {"configured", CalibrationStatus::configured(QDateTime::currentDateTime()), green},
        {"reconnect", CalibrationStatus::reconnectRequired("Reconnect"), amber},
        {"failed", CalibrationStatus::failed("Problem"), red},
        {"unavailable", CalibrationStatus::runnerUnavailable("Gone"), red},
        {"waiting", CalibrationStatus::waiting(), Qt::black},
        {"configuring", CalibrationStatus::configuring(), Qt::black},
    };
    for (const auto& [name, status, dot] : statuses) {
        for (const MenuBarIconAppearance appearance :
             {MenuBarIconAppearance::Light, MenuBarIconAppearance::Dark}) {
            for (const qreal ratio : {1.0, 2.0}) {
                QTest::addRow("%s %s @%gx", name, appearance.isDark() ? "dark" : "light", ratio)
                    << status << appearance << ratio << dot;
            }
        }
    }
}

void TestMenuBarIcon::pixels() {
    QFETCH(CalibrationStatus, status);
    QFETCH(MenuBarIconAppearance, appearance);
    QFETCH(qreal, ratio);
    QFETCH(QColor, dot);

    const QIcon icon = MenuBarIconRenderer::image(status, appearance);
    // A mask icon may be recoloured by the platform, which would lose the colour of the dot.
    QVERIFY(!icon.isMask());
    const QPixmap pixmap = icon.pixmap(QSize(20, 18), ratio);
    // 20x18 points at every scale; only the pixel density changes.
    QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(20, 18));
    QCOMPARE(pixmap.size(), QSize(20, 18) * ratio);
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);

    QVERIFY2(sameColour(pixelAt(image, kDotCentre, ratio), dot),
             qPrintable(pixelAt(image, kDotCentre, ratio).name(QColor::HexArgb)));
    QVERIFY2(sameColour(pixelAt(image, kBodyPoint, ratio), appearance.bodyColor()),
             qPrintable(pixelAt(image, kBodyPoint, ratio).name(QColor::HexArgb)));
    // The corner lies outside the drawing and must stay fully transparent, or the icon would show
    // a background box.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(indicatorNSColor(status), dot);
}

void TestMenuBarIcon::resolve_data() {
    QTest::addColumn<QVariant>("colorScheme");
    QTest::addColumn<QColor>("themeWindow");
    QTest::addColumn<MenuBarIconAppearance>("expected");

    const QColor lightWindow(236, 236, 236);
    const QColor darkWindow(40, 40, 40);
    // The window colour contradicts the preference in this row and the next, so they pass only if
    // an explicit preference wins over the palette.
    QTest::newRow("prefers dark") << QVariant(1u) << lightWindow
                                  << MenuBarIconAppearance(MenuBarIconAppearance::Dark);
    QTest::newRow("prefers light")
        << QVariant(2u) << darkWindow << MenuBarIconAppearance(MenuBarIconAppearance::Light);
    QTest::newRow("no preference, dark theme")
        << QVariant(0u) << darkWindow << MenuBarIconAppearance(MenuBarIconAppearance::Dark);
    QTest::newRow("no preference, light theme")
        << QVariant(0u) << lightWindow << MenuBarIconAppearance(MenuBarIconAppearance::Light);
    // A number without a known meaning counts as no preference, so the dark window decides.
    QTest::newRow("unknown value")
        << QVariant(7u) << darkWindow << MenuBarIconAppearance(MenuBarIconAppearance::Dark);
    // The value 1 means dark only as an unsigned integer; as a signed one it is unusable and the
    // light window decides.
    QTest::newRow("signed instead of unsigned")
        << QVariant(1) << lightWindow << MenuBarIconAppearance(MenuBarIconAppearance::Light);
    QTest::newRow("text") << QVariant(QStringLiteral("dark")) << lightWindow
                          << MenuBarIconAppearance(MenuBarIconAppearance::Light);
    // An invalid variant stands for a missing answer and also leaves the choice to the palette.
    QTest::newRow("no portal") << QVariant() << darkWindow
                               << MenuBarIconAppearance(MenuBarIconAppearance::Dark);
}

void TestMenuBarIcon::resolve() {
    QFETCH(QVariant, colorScheme);
    QFETCH(QColor, themeWindow);
    QFETCH(MenuBarIconAppearance, expected);
    QCOMPARE(MenuBarIconAppearance::resolve(colorScheme, paletteWithWindow(themeWindow)), expected);
}

// Pixmaps need a GUI application object, which this main creates before the tests run.
QTEST_MAIN(TestMenuBarIcon)
#include "tst_menu_bar_icon.moc"
