#pragma once

#include <QWidget>

#include "core/status_color.h"

namespace tando::app {

// The panel's 54-point status tile: a tinted rounded square, the camera glyph and the
// indicator dot over its lens.
class CompanionCameraStatusIcon final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSize = 54;

    explicit CompanionCameraStatusIcon(QWidget* parent = nullptr);

    void setColors(const StatusColor& backgroundAccent, const StatusColor& indicator);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    StatusColor backgroundAccent_;
    StatusColor indicator_;
};

}  // namespace tando::app
