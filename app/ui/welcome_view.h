#pragma once

#include <QWidget>
#include <functional>

#include "core/calibration_status.h"

namespace tando::app {

// The welcome window's content: what the helper does, what the icon's colours mean (drawn by
// the status icon's own renderer) and what to check before important captures, with "OK".
class WelcomeView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 700;

    explicit WelcomeView(std::function<void()> onContinue, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<void()> onContinue_;
};

// One legend tile: the status icon as the bar shows it, titled.
class WelcomeStatusItem final : public QWidget {
    Q_OBJECT

  public:
    WelcomeStatusItem(CalibrationStatus status, const QString& title, QWidget* parent = nullptr);

    const CalibrationStatus& status() const { return status_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CalibrationStatus status_;
    QString title_;
};

}  // namespace tando::app
