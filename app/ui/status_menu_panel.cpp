/*
 * Builds the status panel and keeps it in step with the controllers, which arrive later through
 * attach(). Until then it shows the waiting status and a login switch that is off. Controller
 * signals lead to two refresh methods, which read the current state anew and write it to the
 * labels, the icon and the popover. Presses in the popover go straight to the controllers. The
 * panel refits its height after a status change and before it is shown, because its texts wrap.
 * One flag records whether the popover is open, and opening and closing from the panel's side go
 * through its setter.
 */
#include "ui/status_menu_panel.h"

#include <QBoxLayout>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QShortcut>

#include "core/runner_controller.h"
#include "integration/launch_at_login_controller.h"
#include "integration/updater_controller.h"
#include "ui/accessibility.h"
#include "ui/companion_camera_status_icon.h"
#include "ui/menu_row_button.h"
#include "ui/panel_parts.h"
#include "ui/settings_popover.h"
#include "ui/status_texts.h"
#include "ui/theme.h"
#include "ui/welcome_window.h"

namespace tando::app {

namespace {

QLabel* makeLabel(QWidget* parent, const QString& name, const QFont& font, theme::TextRole role) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Status texts are set on these labels, and plain format shows any markup characters in them
    // as they are.
    label->setTextFormat(Qt::PlainText);
    theme::styleLabel(label, font, role);
    return label;
}

QFont trackedFont(qreal size, QFont::Weight weight, qreal tracking) {
    QFont font = theme::systemFont(size, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// The popup closes on a click outside it. The other form is an ordinary window with a title bar
// and a close button, placed by the window system, since toggle() positions only the popup.
Qt::WindowFlags flagsFor(StatusMenuPanel::Presentation presentation) {
    if (presentation == StatusMenuPanel::Presentation::PopupAtStatusItem) {
        return Qt::Popup | Qt::FramelessWindowHint;
    }
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

}  // namespace

// The child widgets belong to the panel. The welcome window does not: the setup row's handler
// keeps a reference to it, so it has to outlive the panel.
StatusMenuPanel::StatusMenuPanel(const Bundle& bundle, WelcomeWindow& welcome,
                                 Presentation presentation, QWidget* parent)
    : QWidget(parent, flagsFor(presentation)), presentation_(presentation) {
    setObjectName(QStringLiteral("statusPanel"));
    setWindowTitle(QStringLiteral("Tando Camera Helper"));
    setFixedWidth(kWidth);
    accessibility::exposeWindow(this, QAccessible::Window);

    // Header: eyebrow above the status tile with heading and explanation.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(14);
    auto* eyebrow = new QVBoxLayout;
    eyebrow->setSpacing(2);
    QLabel* platform = makeLabel(this, QStringLiteral("eyebrow"),
                                 trackedFont(10, QFont::DemiBold, 0.8), theme::TextRole::Secondary);
    platform->setText(QStringLiteral("TANDO INSPECTION PLATFORM"));
    QLabel* product = makeLabel(this, QStringLiteral("product"), theme::systemFont(12),
                                theme::TextRole::Tertiary);
    product->setText(QStringLiteral("CAMERA HELPER"));
    eyebrow->addWidget(platform);
    eyebrow->addWidget(product);
    header->addLayout(eyebrow);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(13);
    statusIcon_ = new CompanionCameraStatusIcon(this);
    statusIcon_->setObjectName(QStringLiteral("statusIcon"));
    statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    heading_ = makeLabel(this, QStringLiteral("heading"), theme::systemFont(16, QFont::DemiBold),
                         theme::TextRole::Primary);
    heading_->setWordWrap(true);
    explanation_ = makeLabel(this, QStringLiteral("explanation"), theme::systemFont(12.5),
                             theme::TextRole::Secondary);
    explanation_->setWordWrap(true);
    texts->addWidget(heading_);
    texts->addWidget(explanation_);
    texts->addStretch();
    // The stretch gives the texts the width left beside the icon, and that width decides how many
    // lines they wrap to.
    statusRow->addLayout(texts, 1);
    header->addLayout(statusRow);

    // Rows.
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(10);
    auto* setupGuide = new MenuRowButton(QStringLiteral("info.circle"),
                                         QStringLiteral("Setup guide"), false, this);
    setupGuide->setObjectName(QStringLiteral("setupGuide"));
    firstRow_ = setupGuide;
    connect(setupGuide, &QAbstractButton::clicked, this, [&welcome] { welcome.show(); });
    auto* settings = new MenuRowButton(QStringLiteral("gearshape"),
                                       QStringLiteral("Settings & diagnostics"), true, this);
    settings->setObjectName(QStringLiteral("settingsRow"));
    settingsRow_ = settings;
    // The same row opens and closes the popover, depending on the flag at the time of the click.
    connect(settings, &QAbstractButton::clicked, this,
            [this] { setShowsTechnicalDetails(!showsTechnicalDetails_); });
    rows->addWidget(setupGuide);
    rows->addWidget(settings);

    // Footer.
    auto* footer = new QHBoxLayout;
    // Less the room Quit keeps around its text for the focus ring.
    footer->setContentsMargins(15, 11, 12, 8);
    QLabel* version = makeLabel(this, QStringLiteral("version"),
                                theme::systemFont(theme::kCaption2Size), theme::TextRole::Tertiary);
    version->setText(footerVersionText(bundle));
    auto* quitButton = new BorderlessButton(QStringLiteral("Quit"), theme::kCaptionSize,
                                            theme::TextRole::Secondary, this);
    quitButton->setObjectName(QStringLiteral("quit"));
    connect(quitButton, &QAbstractButton::clicked, this, &StatusMenuPanel::quit);
    footer->addWidget(version);
    footer->addStretch();
    footer->addWidget(quitButton);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(new Divider(this));
    column->addLayout(rows);
    column->addWidget(new Divider(this));
    column->addLayout(footer);

    auto* quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitShortcut, &QShortcut::activated, this, &StatusMenuPanel::quit);

    // Has to exist before the two refresh calls below, which write to it without checking.
    popover_ = new SettingsPopover(this);
    // The popover can close by itself, and this brings the flag back to false. Without it the next
    // click on the row would be taken as a request to close.
    connect(popover_, &SettingsPopover::hidden, this, [this] { setShowsTechnicalDetails(false); });
    connect(popover_, &SettingsPopover::quitRequested, this, &StatusMenuPanel::quit);

    refreshStatus();
    refreshLogin();
}

// Meant to be called once: a second call with the same controllers would double the connections,
// and one press would then act twice. The panel keeps plain pointers, so the controllers have to
// stay alive as long as it may refresh or quit.
void StatusMenuPanel::attach(RunnerController& runner, LaunchAtLoginController& launchAtLogin,
                             UpdaterController& updater) {
    runner_ = &runner;
    launchAtLogin_ = &launchAtLogin;
    updater_ = &updater;
    connect(&runner, &RunnerController::statusChanged, this, &StatusMenuPanel::refreshStatus);
    connect(&runner, &RunnerController::latestDiagnosticChanged, this,
            &StatusMenuPanel::refreshStatus);
    connect(&launchAtLogin, &LaunchAtLoginController::isEnabledChanged, this,
            &StatusMenuPanel::refreshLogin);
    connect(&launchAtLogin, &LaunchAtLoginController::lastErrorChanged, this,
            &StatusMenuPanel::refreshLogin);

    connect(popover_, &SettingsPopover::loginToggleRequested, &launchAtLogin,
            &LaunchAtLoginController::setEnabled);
    connect(popover_, &SettingsPopover::reapplyClicked, &runner, &RunnerController::reapply);
    connect(popover_, &SettingsPopover::checkForUpdatesClicked, &updater,
            &UpdaterController::checkForUpdates);
    connect(popover_, &SettingsPopover::copyDiagnosticsClicked, &runner,
            &RunnerController::copyDiagnostics);
    connect(popover_, &SettingsPopover::openLogsClicked, &runner, &RunnerController::revealLogs);
    // Signals report only later changes, so the state the controllers already have is read here.
    refreshStatus();
    refreshLogin();
}

// Serves both status and diagnostic changes and rewrites everything from the runner, so it makes
// no difference which signal came or in what order.
void StatusMenuPanel::refreshStatus() {
    const CalibrationStatus status = runner_ ? runner_->status() : CalibrationStatus::waiting();
    statusIcon_->setColors(status.color(), status.indicatorColor());
    heading_->setText(panelHeading(status));
    explanation_->setText(panelExplanation(status));
    // Set only when the sentence differs, so a new diagnostic under an unchanged status does not
    // touch the description.
    if (const QString summary = statusSummary(status); accessibleDescription() != summary) {
        setAccessibleDescription(summary);
    }
    // Reapply can be pressed in the Configured state alone; in the others the button is disabled.
    popover_->setReapplyEnabled(status.kind() == CalibrationStatus::Case::Configured);
    popover_->setLatestDiagnostic(runner_ ? runner_->latestDiagnostic() : QString());
    fitHeight();
}

// Passes on the enabled state and the last error together. Without a controller the switch is off
// and the null string hides the error note.
void StatusMenuPanel::refreshLogin() {
    popover_->setLoginEnabled(launchAtLogin_ && launchAtLogin_->isEnabled());
    popover_->setLoginError(launchAtLogin_ ? launchAtLogin_->lastError() : QString());
}

// The flag changes before the popover is shown or hidden. hide() makes the popover emit hidden,
// which calls this method again with false; the flag is false by then, so that call returns at
// once and the change is signalled once.
void StatusMenuPanel::setShowsTechnicalDetails(bool shows) {
    if (shows == showsTechnicalDetails_) {
        return;
    }
    showsTechnicalDetails_ = shows;
    if (shows) {
        // The row's trailing edge, carried out to the panel's border so that the popover's
        // arrow reaches it from outside.
        const QPoint rowTopLeft = settingsRow_->mapTo(this, QPoint(0, 0));
        // A row starting 12 pixels in gives a rectangle of width() - 12, whose last column is the
        // panel's last. When it opens to the right, the popover starts one pixel further on, just
        // outside the panel.
        popover_->presentAt(QRect(mapToGlobal(rowTopLeft),
                                  QSize(width() - rowTopLeft.x(), settingsRow_->height())));
    } else {
        popover_->hide();
    }
    emit showsTechnicalDetailsChanged();
}

void StatusMenuPanel::toggle(const QRect& iconGeometry) {
    if (isVisible()) {
        hide();
        return;
    }
    // Comes before the placement, which uses height() to put the panel above an icon and to keep
    // it on the screen.
    fitHeight();
    if (presentation_ == Presentation::PopupAtStatusItem) {
        placeNextTo(iconGeometry);
    }
    show();
    raise();
    activateWindow();
    // A keyboard or screen-reader user starts on the first row, as in a menu.
    firstRow_->setFocus(Qt::PopupFocusReason);
}

void StatusMenuPanel::placeNextTo(const QRect& iconGeometry) {
    // An empty rectangle has no usable centre, so the pointer's position stands in for the icon.
    const QPoint anchor = iconGeometry.isEmpty() ? QCursor::pos() : iconGeometry.center();
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    // Below an icon in the upper half of the screen, above one in the lower half.
    const bool below = available.isNull() || anchor.y() < available.center().y();
    // QRect::bottom() is the last row inside, hence the + 1. An icon covering rows 0 to 23 puts
    // the panel's top at 24. For an icon starting at 1056 and a panel 400 high, the top is 656 and
    // the last row 1055, so the two touch without overlapping.
    const int iconEdge = iconGeometry.isEmpty()
                             ? anchor.y()
                             : (below ? iconGeometry.bottom() + 1 : iconGeometry.top());
    QPoint topLeft(anchor.x() - width() / 2, below ? iconEdge : iconEdge - height());
    if (!available.isNull()) {
        // The + 1 again allows for inclusive edges: with the last row at 1079 and a height of 400,
        // the lowest top is 680. The inner max keeps the bounds in order when the panel is larger
        // than the screen, and its left and top edges then win.
        topLeft.setX(std::clamp(topLeft.x(), available.left(),
                                std::max(available.left(), available.right() - width() + 1)));
        topLeft.setY(std::clamp(topLeft.y(), available.top(),
                                std::max(available.top(), available.bottom() - height() + 1)));
    }
    move(topLeft);
}

void StatusMenuPanel::setAppearance(MenuBarIconAppearance appearance) {
    theme::setAppearance(this, appearance);
}

// The button, the panel's shortcut and the popover's shortcut all end here. The runner is told to
// stop before the signal goes out, so whoever ends the program on it finds that already done.
void StatusMenuPanel::quit() {
    if (runner_) {
        runner_->stop();
    }
    emit terminateRequested();
}

// Activating the layout first makes it take in changed texts. The wrapped labels make the height
// depend on the width, so it is computed for kWidth and then fixed.
void StatusMenuPanel::fitHeight() {
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                     : layout()->totalSizeHint().height();
    setFixedHeight(height);
}

void StatusMenuPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The popover is a window of its own, so it is closed here explicitly, and the flag is false
    // when the panel opens again.
    setShowsTechnicalDetails(false);
}

void StatusMenuPanel::paintEvent(QPaintEvent*) {
    const Palette& palette = theme::paletteOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), palette.windowBackground);
    painter.setPen(palette.separator);
    // With a 1-pixel pen drawRect covers one column and one row more than the rectangle's size.
    // Taking 1 off each, as in 99 by 49 for a panel of 100 by 50, keeps the right and bottom lines
    // inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tando::app
