/*
 * Builds the welcome content once, in the constructor, as a fixed-size column of emblem, titles,
 * three guide rows, a notice and the OK button. Small helpers make the labels and rows, and the
 * emblem, notice box and legend tiles paint themselves with the palette found through their
 * parents. Nothing here listens to the live calibration status; the tiles show sample statuses.
 * Leaving goes one way: the button's click runs the callback given by the creator, and the
 * keyboard shortcuts trigger that same click.
 */
#include "ui/welcome_view.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <cmath>

#include "ui/accessibility.h"
#include "ui/companion_button.h"
#include "ui/glyph.h"
#include "ui/glyph_view.h"
#include "ui/indicator_color.h"
#include "ui/menu_bar_icon_renderer.h"
#include "ui/theme.h"

namespace tando::app {

namespace {

constexpr qreal kRowGlyphSize = 18;
constexpr int kRowGlyphBox = 25;
constexpr qreal kTileTitleSize = 9.5;
// The tile's sizeHint and paintEvent both add up these measures, so a change here moves the title
// and resizes the tile together.
constexpr int kTileInset = 8;
constexpr int kTileSpacing = 5;
constexpr int kTileIconBoxHeight = 20;

QLabel* makeLabel(const QString& text, const QFont& font, theme::TextRole role, QWidget* parent,
                  bool wraps = false) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format and could treat text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    theme::styleLabel(label, font, role);
    return label;
}

// The large camera emblem at the top of the window.
class WelcomeCameraMark final : public QWidget {
  public:
    explicit WelcomeCameraMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(92, 92);
        accessibility::hideDecoration(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const Palette& palette = theme::paletteOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.primaryLabel, 0.06));
        painter.drawRoundedRect(QRectF(rect()), 22, 22);
        constexpr qreal kGlyphSize = 43;
        // One lens point places both the camera glyph and the coloured dot, so the dot stays on
        // the lens if the glyph size changes.
        const QPointF lens = glyph::cameraLensForCentre(QRectF(rect()).center(), kGlyphSize);
        glyph::paint(painter, QStringLiteral("camera.fill"),
                     glyph::cameraRectForLens(lens, kGlyphSize),
                     withOpacity(palette.primaryLabel, 0.90));
        // The dot takes its colour from the configured status instead of a constant, so it follows
        // the indicator colours.
        painter.setBrush(indicatorNSColor(CalibrationStatus::configured({})));
        painter.drawEllipse(lens, 7, 7);
    }
};

// A symbol in its box beside a title and a wrapping explanation.
QLayout* makeRow(const QString& glyph, const QString& title, const QString& detail, QWidget* parent,
                 QLayout* extra = nullptr) {
    // The widgets belong to parent at once, but the returned layout has no owner until the caller
    // adds it to another layout. An extra layout passed in is taken over by this row.
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    // Top alignment keeps the symbol level with the title when the explanation wraps over several
    // lines.
    row->addWidget(new GlyphView(glyph, kRowGlyphSize, kRowGlyphBox, parent), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        makeLabel(title, theme::systemFont(14, QFont::DemiBold), theme::TextRole::Primary, parent));
    texts->addWidget(
        makeLabel(detail, theme::systemFont(12.5), theme::TextRole::Secondary, parent, true));
    // The extra layout gets a column of its own so that it sits 10 below the texts, while title
    // and explanation stay 4 apart. It lines up with the texts, not with the symbol.
    if (extra != nullptr) {
        auto* column = new QVBoxLayout;
        column->setSpacing(10);
        column->addLayout(texts);
        column->addLayout(extra);
        row->addLayout(column, 1);
    } else {
        row->addLayout(texts, 1);
    }
    return row;
}

// The orange-tinted box with the notice.
class NoticeBox final : public QWidget {
  public:
    explicit NoticeBox(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(7);
        auto* title = new QHBoxLayout;
        title->setSpacing(6);
        title->addWidget(
            new GlyphView(QStringLiteral("exclamationmark.circle.fill"), 14, 16, this));
        title->addWidget(makeLabel(QStringLiteral("Before important captures"),
                                   theme::systemFont(13, QFont::DemiBold), theme::TextRole::Primary,
                                   this));
        // Takes the spare width, so the symbol and title stay together at the left.
        title->addStretch();
        column->addLayout(title);
        column->addWidget(makeLabel(
            QStringLiteral("For the Full Spectrum camera, check \u201cCalibrated\u201d in the "
                           "inspection app. Manual exposure is available with one camera per "
                           "type connected."),
            theme::systemFont(12.5), theme::TextRole::Secondary, this, true));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const Palette& palette = theme::paletteOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(palette.orange, 0.22), 1));
        painter.setBrush(withOpacity(palette.orange, 0.09));
        // A one-pixel pen is centred on its path. The half-pixel inset puts the whole stroke
        // inside the widget, where it would otherwise be cut in half at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13, 13);
    }
};

}  // namespace

WelcomeStatusItem::WelcomeStatusItem(CalibrationStatus status, const QString& title,
                                     QWidget* parent)
    : QWidget(parent), status_(std::move(status)), title_(title) {
    // Set on the widget so that sizeHint measures the same font that paintEvent draws with.
    setFont(theme::systemFont(kTileTitleSize, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
}

QSize WelcomeStatusItem::sizeHint() const {
    const QFontMetricsF metrics(font());
    // 8 + 20 + 5 + 8 = 41 plus the height of one text line; the title does not wrap.
    const qreal height =
        kTileInset + kTileIconBoxHeight + kTileSpacing + metrics.height() + kTileInset;
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(title_))) + 2 * kTileInset,
            static_cast<int>(std::ceil(height))};
}

void WelcomeStatusItem::paintEvent(QPaintEvent*) {
    const Palette& palette = theme::paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(palette.primaryLabel, 0.045));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);

    // The legend shows the icon as a bar of the window's own appearance would.
    const QIcon icon = MenuBarIconRenderer::image(status_, theme::appearanceOf(this));
    // Centres the icon across the tile and within the 20-pixel icon box, so the title's position
    // does not depend on the icon's height.
    const QRect iconRect((width() - MenuBarIconRenderer::kWidth) / 2,
                         kTileInset + (kTileIconBoxHeight - MenuBarIconRenderer::kHeight) / 2,
                         MenuBarIconRenderer::kWidth, MenuBarIconRenderer::kHeight);
    icon.paint(&painter, iconRect);

    painter.setFont(font());
    painter.setPen(palette.secondaryLabel);
    // The title starts at 8 + 20 + 5 = 33 and may use the full tile width, including the side
    // insets.
    const QRectF titleRect(0, kTileInset + kTileIconBoxHeight + kTileSpacing, width(),
                           QFontMetricsF(font()).height());
    painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop, title_);
}

WelcomeView::WelcomeView(std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent), onContinue_(std::move(onContinue)) {
    setObjectName(QStringLiteral("welcomeView"));
    // Fixed before any content is added, so whoever creates the view can read its final size at
    // once and centre it. The content has to fit: longer texts take their room from the stretch
    // above the button, and there is no scrolling.
    setFixedSize(kWidth, kHeight);
    accessibility::exposeWindow(this, QAccessible::Window);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 34, 0, 28);
    header->setSpacing(18);
    header->addWidget(new WelcomeCameraMark(this), 0, Qt::AlignHCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(7);
    QFont platformFont = theme::systemFont(10, QFont::DemiBold);
    // Adds 0.9 pixels after each letter; AbsoluteSpacing counts in pixels, not in percent.
    platformFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    titles->addWidget(makeLabel(QStringLiteral("TANDO INSPECTION PLATFORM"), platformFont,
                                theme::TextRole::Secondary, this),
                      0, Qt::AlignHCenter);
    titles->addWidget(
        makeLabel(QStringLiteral("CAMERA HELPER"), theme::systemFont(26, QFont::DemiBold),
                  theme::TextRole::Primary, this),
        0, Qt::AlignHCenter);
    titles->addWidget(makeLabel(QStringLiteral("Color calibration and exposure control"),
                                theme::systemFont(15), theme::TextRole::Secondary, this),
                      0, Qt::AlignHCenter);
    header->addLayout(titles);

    // Built ahead of the guide because the second row takes it as its extra layout, which also
    // gives it an owner.
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(7);
    // Samples that exist only to be drawn. The time and the messages fill the factories'
    // parameters and are not shown by the tiles, whose titles are the separate strings.
    const QList<std::pair<CalibrationStatus, QString>> legend{
        {CalibrationStatus::waiting(), QStringLiteral("Disconnected")},
        {CalibrationStatus::configured(QDateTime::currentDateTime()), QStringLiteral("Ready")},
        {CalibrationStatus::reconnectRequired(QStringLiteral("Reconnect")),
         QStringLiteral("Reconnect")},
        {CalibrationStatus::failed(QStringLiteral("Problem")), QStringLiteral("Problem")},
    };
    for (const auto& [status, title] : legend) {
        // Equal stretch shares the width evenly. With a 25-pixel symbol box, a row has 520 - 84 -
        // 25 - 14 = 397 left; less three gaps of 7, that is 94 for each tile.
        tiles->addWidget(new WelcomeStatusItem(status, title, this), 1);
    }

    auto* guide = new QVBoxLayout;
    guide->setContentsMargins(42, 0, 42, 0);
    guide->setSpacing(20);
    guide->addLayout(makeRow(QStringLiteral("checkmark.circle.fill"),
                             QStringLiteral("Install once"),
                             QStringLiteral("Camera Helper opens automatically at login."), this));
    guide->addLayout(makeRow(QStringLiteral("menubar.rectangle"), QStringLiteral("Menu-bar status"),
                             QStringLiteral("Green indicates active calibration."), this, tiles));
    guide->addLayout(makeRow(QStringLiteral("bell.badge.fill"), QStringLiteral("Camera status"),
                             QStringLiteral("The inspection app guides setup automatically. High "
                                            "Gain and exposure are below the camera selector."),
                             this));

    auto* notice = new QVBoxLayout;
    notice->setContentsMargins(34, 26, 34, 0);
    notice->addWidget(new NoticeBox(this));

    auto* ok = new CompanionButton(QStringLiteral("OK"), CompanionButtonStyle::Size::Regular, this);
    ok->setObjectName(QStringLiteral("ok"));
    // onContinue_ must hold a callable, since calling an empty std::function throws. The view does
    // not close itself; that is left to the callback.
    connect(ok, &QAbstractButton::clicked, this, [this] { onContinue_(); });
    // Escape closes it too, as it would a dialog.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // Return and Enter are separate keys in Qt, the main one and the keypad one. A QShortcut
        // works in the whole active window by default, so the button does not need the focus.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, ok, &QAbstractButton::click);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 28);
    column->setSpacing(0);
    column->addLayout(header);
    column->addLayout(guide);
    column->addLayout(notice);
    column->addSpacing(22);
    // The spacing keeps at least 22 above the button, and this stretch takes whatever height is
    // left, so OK stays 28 above the bottom edge.
    column->addStretch(1);
    column->addWidget(ok, 0, Qt::AlignHCenter);
}

void WelcomeView::paintEvent(QPaintEvent*) {
    // The temporary painter ends with this statement. The colour is looked up on each paint, so a
    // changed appearance needs only an update().
    QPainter(this).fillRect(rect(), theme::paletteOf(this).windowBackground);
}

}  // namespace tando::app
