/*
 * Builds a popup with a card of controls and passes what is pressed on as signals, so the owner
 * decides what happens. The setters push state in, and those that can change the content's height
 * refit the window. When it is presented, the text and height are settled first, then the side and
 * position, then the margins and mask for the arrow, and only then is it shown. The arrow is part
 * of the window, which is therefore wider than its visible body, and one outline serves both the
 * mask and the painting.
 */
#include "ui/settings_popover.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShortcut>

#include "ui/accessibility.h"
#include "ui/companion_button.h"
#include "ui/panel_parts.h"
#include "ui/toggle_switch.h"

namespace tando::app {

namespace {

constexpr int kOuterInset = 14;
constexpr int kCardInset = 11;
constexpr int kCardSpacing = 10;
constexpr qreal kCardRadius = 10;
constexpr qreal kWindowRadius = 10;
constexpr int kArrowDepth = 9;
constexpr int kArrowHalfWidth = 9;
// How far down from the popover's top the arrow's tip sits.
constexpr int kArrowTipY = 26;
constexpr int kDiagnosticLines = 3;
constexpr qreal kDiagnosticFontSize = 10;

// 310 - 2 * 14 - 2 * 11 = 260. The diagnostic label's fixed width and the line breaking in
// showLatestDiagnostic both use it and have to agree, or the label would wrap the prepared lines
// again.
int cardContentWidth() {
    return SettingsPopover::kWidth - 2 * kOuterInset - 2 * kCardInset;
}

// The rounded block the controls sit on.
class Card final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The fill is translucent, so the window colour painted by the popover shows through.
        painter.setBrush(withOpacity(theme::paletteOf(this).primaryLabel, 0.035));
        painter.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    }
};

}  // namespace

SettingsPopover::SettingsPopover(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("settingsPopover"));
    setAttribute(Qt::WA_TranslucentBackground);
    // A click on the row that opened the popover closes it and must not reopen it.
    setAttribute(Qt::WA_NoMouseReplay);
    // The arrow's depth is added to the body: 310 + 9 = 319. The total stays the same whichever
    // side the arrow is on.
    setFixedWidth(kWidth + kArrowDepth);
    accessibility::exposeWindow(this, QAccessible::Window);
    setAccessibleName(QStringLiteral("Settings & diagnostics"));

    auto* card = new Card(this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
    column->setSpacing(kCardSpacing);

    loginSwitch_ = new ToggleSwitch(QStringLiteral("Open automatically at login"), card);
    loginSwitch_->setObjectName(QStringLiteral("loginSwitch"));
    // The switch asks for a change and the request goes out as a signal. The shown state is set
    // through setLoginEnabled, so the owner has to report the outcome back.
    connect(loginSwitch_, &ToggleSwitch::toggleRequested, this,
            &SettingsPopover::loginToggleRequested);
    column->addWidget(loginSwitch_);

    loginNote_ = new QLabel(card);
    loginNote_->setObjectName(QStringLiteral("loginNote"));
    loginNote_->setWordWrap(true);
    theme::styleLabel(loginNote_, theme::systemFont(theme::kCaption2Size), theme::TextRole::Red);
    loginNote_->hide();
    column->addWidget(loginNote_);

    column->addWidget(new Divider(card));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    reapply_ =
        new CompanionButton(QStringLiteral("Reapply"), CompanionButtonStyle::Size::Compact, card);
    reapply_->setObjectName(QStringLiteral("reapply"));
    connect(reapply_, &QAbstractButton::clicked, this, &SettingsPopover::reapplyClicked);
    auto* checkForUpdates = new CompanionButton(QStringLiteral("Check for Updates"),
                                                CompanionButtonStyle::Size::Compact, card);
    checkForUpdates->setObjectName(QStringLiteral("checkForUpdates"));
    connect(checkForUpdates, &QAbstractButton::clicked, this,
            &SettingsPopover::checkForUpdatesClicked);
    buttons->addWidget(reapply_, 0, Qt::AlignVCenter);
    buttons->addWidget(checkForUpdates, 0, Qt::AlignVCenter);
    buttons->addStretch();
    column->addLayout(buttons);

    auto* links = new QHBoxLayout;
    links->setSpacing(8);
    auto* copyDiagnostics = new BorderlessButton(
        QStringLiteral("Copy Diagnostics"), theme::kCaptionSize, theme::TextRole::Primary, card);
    copyDiagnostics->setObjectName(QStringLiteral("copyDiagnostics"));
    connect(copyDiagnostics, &QAbstractButton::clicked, this,
            &SettingsPopover::copyDiagnosticsClicked);
    auto* openLogs = new BorderlessButton(QStringLiteral("Open Logs"), theme::kCaptionSize,
                                          theme::TextRole::Primary, card);
    openLogs->setObjectName(QStringLiteral("openLogs"));
    connect(openLogs, &QAbstractButton::clicked, this, &SettingsPopover::openLogsClicked);
    links->addWidget(copyDiagnostics);
    links->addWidget(openLogs);
    links->addStretch();
    column->addLayout(links);

    latestDiagnostic_ = new QLabel(card);
    latestDiagnostic_->setObjectName(QStringLiteral("latestDiagnostic"));
    // Diagnostic text may contain angle brackets, which must appear as characters and not be read
    // as markup.
    latestDiagnostic_->setTextFormat(Qt::PlainText);
    latestDiagnostic_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                               Qt::TextSelectableByKeyboard);
    latestDiagnostic_->setFixedWidth(cardContentWidth());
    theme::styleLabel(latestDiagnostic_, theme::monospacedFont(kDiagnosticFontSize),
                      theme::TextRole::Tertiary);
    column->addWidget(latestDiagnostic_);

    auto* outer = new QVBoxLayout(this);
    // Matches the initial arrowOnLeft_ of true; presentAt sets the margins anew for the side it
    // picks.
    outer->setContentsMargins(kOuterInset + kArrowDepth, kOuterInset, kOuterInset, kOuterInset);
    outer->addWidget(card);

    // A shortcut works within its own window by default, and the popover is a window apart from
    // the panel, so it has its own Ctrl+Q.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &SettingsPopover::quitRequested);
    // Needs the outer layout installed above, since it works through layout().
    fitHeight();
}

void SettingsPopover::setLoginEnabled(bool enabled) {
    loginSwitch_->setOn(enabled);
}

// An empty error leaves just the prefix in the label, but the label is then hidden and takes no
// room in the card. The height is refitted either way, as the note may have come, gone or changed
// its number of lines.
void SettingsPopover::setLoginError(const QString& error) {
    loginNote_->setText(QStringLiteral("Login setting: ") + error);
    loginNote_->setVisible(!error.isEmpty());
    fitHeight();
}

void SettingsPopover::setReapplyEnabled(bool enabled) {
    reapply_->setEnabled(enabled);
}

// The full text is kept, not the shortened one, so that presentAt can lay it out when the popover
// opens.
void SettingsPopover::setLatestDiagnostic(const QString& text) {
    latestDiagnosticText_ = text;
    // Hidden, the label stays as it was: every change of its text would be announced.
    if (isVisible()) {
        showLatestDiagnostic();
    }
}

void SettingsPopover::showLatestDiagnostic() {
    latestDiagnostic_->setText(firstLinesOf(latestDiagnosticText_, latestDiagnostic_->font(),
                                            cardContentWidth(), kDiagnosticLines));
    fitHeight();
}

// The text goes in first because it can change the height, which the vertical clamp and the mask
// depend on.
void SettingsPopover::presentAt(const QRect& anchor) {
    showLatestDiagnostic();
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    // Opens to the right if the whole width fits there. With the screen's right edge at 1919 and a
    // width of 319, an anchor ending at 1500 fits (1819), and one ending at 1700 does not (2019),
    // so the popover goes to the left. When no screen is found it opens to the right, unclamped.
    arrowOnLeft_ = available.isNull() || anchor.right() + width() <= available.right();
    // The arrow tip lies 26 below the top, so subtracting that puts the tip level with the
    // anchor's middle. On the right, the + 1 is needed because QRect::right() is the last column
    // inside the rectangle.
    QPoint topLeft(arrowOnLeft_ ? anchor.right() + 1 : anchor.left() - width(),
                   anchor.center().y() - kArrowTipY);
    if (!available.isNull()) {
        // std::clamp requires its lower bound not to exceed the upper one. The inner max ensures
        // that when the popover is taller than the screen, and its top then stays in view.
        topLeft.setY(std::clamp(topLeft.y(), available.top(),
                                std::max(available.top(), available.bottom() - height())));
    }
    // The margins keep room for the arrow on whichever side it is drawn.
    layout()->setContentsMargins(kOuterInset + (arrowOnLeft_ ? kArrowDepth : 0), kOuterInset,
                                 kOuterInset + (arrowOnLeft_ ? 0 : kArrowDepth), kOuterInset);
    // Changing sides alters the outline but not the size, so no resize event would renew the mask.
    setMask(outline().toFillPolygon().toPolygon());
    move(topLeft);
    show();
    raise();
    activateWindow();
    loginSwitch_->setFocus(Qt::PopupFocusReason);
}

void SettingsPopover::fitHeight() {
    // While hidden nothing lays the card out again when the note shows or hides: its layout and
    // the size the outer layout keeps of it would still be those of before.
    QWidget* card = loginNote_->parentWidget();
    // Both steps are needed: the first drops the card layout's stored sizes, the second tells the
    // outer layout to ask the card again.
    card->layout()->invalidate();
    card->updateGeometry();
    layout()->activate();
    // A word-wrapped label needs more height the narrower it is, so the plain size hint would not
    // do for the fixed width.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    setFixedHeight(height);
}

// In widget coordinates. With the arrow on the left the body runs from x = 9 to 319, and the arrow
// goes from its tip at (0, 26) to a base from y = 17 to 35. It depends on arrowOnLeft_ and the
// current size, so it has to be asked for again after either changes.
QPainterPath SettingsPopover::outline() const {
    const QRectF body = QRectF(rect()).adjusted(arrowOnLeft_ ? kArrowDepth : 0, 0,
                                                arrowOnLeft_ ? 0 : -kArrowDepth, 0);
    QPainterPath path;
    path.addRoundedRect(body, kWindowRadius, kWindowRadius);
    QPolygonF arrow;
    const qreal tipX = arrowOnLeft_ ? 0 : width();
    // The base reaches 1 pixel into the body, so the union is a single shape with no border line
    // between arrow and body.
    const qreal baseX = arrowOnLeft_ ? body.left() + 1 : body.right() - 1;
    arrow << QPointF(baseX, kArrowTipY - kArrowHalfWidth) << QPointF(tipX, kArrowTipY)
          << QPointF(baseX, kArrowTipY + kArrowHalfWidth);
    QPainterPath arrowPath;
    arrowPath.addPolygon(arrow);
    return path.united(arrowPath);
}

void SettingsPopover::paintEvent(QPaintEvent*) {
    const Palette& palette = theme::paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.separator, 1));
    painter.setBrush(palette.windowBackground);
    // Half a pixel of offset centres the 1-pixel border on the pixel grid, which keeps its
    // straight edges sharp under antialiasing.
    painter.drawPath(outline().translated(0.5, 0.5));
}

void SettingsPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a compositor the translucent corners would show black; the mask cuts them off.
    setMask(outline().toFillPolygon().toPolygon());
}

// Covers each way of closing, including a click outside that the popup handles itself, so the
// owner's record of whether it is open can follow.
void SettingsPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit hidden();
}

}  // namespace tando::app
