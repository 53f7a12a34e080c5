#pragma once

#include "platform/clipboard.h"

namespace tando::app {

// The clipboard of the running Qt GUI application's platform (X11, Wayland or offscreen).
class SystemClipboard final : public Clipboard {
  public:
    void setText(const QString& text) override;
};

}  // namespace tando::app
