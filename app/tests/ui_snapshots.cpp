// Renders the status panel in every status, light and dark, the panel with its settings popover
// and the welcome window to PNG files, for the README and for looking at them.
// Usage: tando-ui-snapshots OUTPUT_FOLDER

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTextStream>

#include "fakes.h"
#include "status_fixture.h"
#include "ui/glyph.h"
#include "ui/palette.h"
#include "ui/settings_popover.h"
#include "ui/status_menu_panel.h"
#include "ui/theme.h"
#include "ui/welcome_view.h"
#include "ui/welcome_window.h"

using namespace tando::app;
using namespace tando::app::test;
using Case = CalibrationStatus::Case;

namespace {

// In pixels: the margin around a composed image and the space between its cells.
constexpr int kGap = 16;

// Fills the panel's need for a welcome window without opening one; the welcome view is rendered on
// its own in main().
class NoWelcome final : public WelcomeWindow {
  public:
    void presentIfNeeded() override {}
    void show() override {}
};

const QColor kBackdrop(0x9a, 0xa3, 0xad);

QImage grabImage(QWidget& widget) {
    return widget.grab().toImage();
}

// Lays images out in rows of `columns`, on a neutral backdrop.
QImage montage(const QList<QImage>& images, int columns) {
    int cellWidth = 0;
    QList<int> rowHeights;
    for (qsizetype i = 0; i < images.size(); ++i) {
        cellWidth = std::max(cellWidth, images[i].width());
        // A new row starts at every multiple of columns: six images in 3 columns open rows at 0
        // and 3.
        if (i % columns == 0) {
            rowHeights.append(0);
        }
        rowHeights.last() = std::max(rowHeights.last(), images[i].height());
    }
    // Worked through for six 300-pixel-wide images in 3 columns with row heights of 200 and 220:
    // the height is 16 + 216 + 236 = 468 and the width 16 + 3 * 316 = 964.
    int height = kGap;
    for (const int rowHeight : rowHeights) {
        height += rowHeight + kGap;
    }
    const int width = kGap + columns * (cellWidth + kGap);
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(kBackdrop);
    QPainter painter(&canvas);
    int y = kGap;
    for (qsizetype row = 0; row < rowHeights.size(); ++row) {
        for (int column = 0; column < columns; ++column) {
            const qsizetype index = row * columns + column;
            if (index < images.size()) {
                painter.drawImage(kGap + column * (cellWidth + kGap), y, images[index]);
            }
        }
        y += rowHeights[row] + kGap;
    }
    return canvas;
}

bool save(const QImage& image, const QString& path) {
    // RGB888 drops the alpha channel. PNG is lossless, so the quality argument only sets
    // compression, and a low value asks for a smaller file.
    if (!image.convertToFormat(QImage::Format_RGB888).save(path, "PNG", 9)) {
        QTextStream(stderr) << "cannot write " << path << Qt::endl;
        return false;
    }
    QTextStream(stdout) << path << Qt::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // QApplication has by now taken its own options, such as -platform offscreen, out of argc, so
    // only the tool's arguments are counted.
    if (argc != 2) {
        QTextStream(stderr) << "usage: tando-ui-snapshots OUTPUT_FOLDER" << Qt::endl;
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    const QList<Case> statuses{Case::Configured,        Case::ReconnectRequired, Case::Failed,
                               Case::RunnerUnavailable, Case::Waiting,           Case::Configuring};
    // Shared by the panels of both appearances, so a state published for one panel has to be
    // undone before the next.
    FakeLaunchAtLogin launchAtLogin;
    FakeUpdaterController updater;
    NoWelcome welcome;
    bool ok = true;
    for (const MenuBarIconAppearance appearance :
         {MenuBarIconAppearance::Light, MenuBarIconAppearance::Dark}) {
        const QString suffix =
            appearance.isDark() ? QStringLiteral("dark") : QStringLiteral("light");
        QList<QImage> panels;
        for (const Case status : statuses) {
            // Declared before the panel, so it is destroyed after the panel that uses its bundle
            // and runner.
            StatusFixture fixture(status);
            fixture.bundle().info.insert(QStringLiteral("CFBundleShortVersionString"),
                                         QStringLiteral("1.1.5"));
            StatusMenuPanel panel(fixture.bundle(), welcome);
            panel.attach(fixture.runner(), launchAtLogin, updater);
            panel.setAppearance(appearance);
            panel.toggle(QRect(300, 0, 20, 18));
            panels.append(grabImage(panel));

            // The plain panel is already in the list, so the changes made here reach only the
            // popover image.
            if (status == Case::Configured) {
                launchAtLogin.publish(true, {});
                panel.setShowsTechnicalDetails(true);
                SettingsPopover& popover = panel.popover();
                const QImage panelImage = grabImage(panel);
                const QImage popoverImage = grabImage(popover);
                // The popover's position relative to the panel; negative when it lies to the left
                // or above. For a 300 x 400 panel and a 200 x 150 popover at (-210, 40), bounds
                // starts at x = -210 and is 510 x 400, the image is 542 x 432, the panel lands at
                // (226, 16) and the popover at (16, 56).
                const QPoint offset = popover.pos() - panel.pos();
                const QRect bounds = QRect(QPoint(0, 0), panelImage.size())
                                         .united(QRect(offset, popoverImage.size()));
                QImage both(bounds.size() + QSize(2 * kGap, 2 * kGap), QImage::Format_RGB32);
                both.fill(kBackdrop);
                QPainter painter(&both);
                const QPoint origin = QPoint(kGap, kGap) - bounds.topLeft();
                painter.drawImage(origin, panelImage);
                painter.drawImage(origin + offset, popoverImage);
                painter.end();
                // save() comes before ok in the condition, so a failure earlier on does not keep
                // later files from being written.
                ok = save(both, out.filePath(QStringLiteral("popover-%1.png").arg(suffix))) && ok;
                panel.setShowsTechnicalDetails(false);
                launchAtLogin.publish(false, {});
            }
        }
        ok = save(montage(panels, 3), out.filePath(QStringLiteral("panel-%1.png").arg(suffix))) &&
             ok;

        WelcomeView view([] {});
        theme::setAppearance(&view, appearance);
        view.show();
        ok = save(montage({grabImage(view)}, 1),
                  out.filePath(QStringLiteral("welcome-%1.png").arg(suffix))) &&
             ok;
    }

    // Every glyph at the sizes the views use and large, to check their drawing.
    const QStringList glyphs{"camera.fill",
                             "info.circle",
                             "gearshape",
                             "chevron.right",
                             "checkmark.circle.fill",
                             "bell.badge.fill",
                             "exclamationmark.circle.fill",
                             "menubar.rectangle"};
    // Eight glyphs, each in a 100-pixel column, make the sheet 816 x 116.
    QImage sheet(glyphs.size() * 100 + 16, 116, QImage::Format_RGB32);
    sheet.fill(Palette::of(MenuBarIconAppearance::Light).windowBackground);
    {
        // The enclosing block ends the painter before the sheet is saved.
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::Antialiasing);
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const qreal x = 16 + i * 100;
            glyph::paint(painter, glyphs[i], QRectF(x, 8, 64, 64), Qt::black);
            // The two small sizes share the centre line y = 93: 84 + 9 and 86 + 7.
            glyph::paint(painter, glyphs[i], QRectF(x, 84, 18, 18), Qt::black);
            glyph::paint(painter, glyphs[i], QRectF(x + 30, 86, 14, 14), Qt::black);
        }
    }
    ok = save(sheet, out.filePath(QStringLiteral("glyphs.png"))) && ok;
    return ok ? 0 : 1;
}
