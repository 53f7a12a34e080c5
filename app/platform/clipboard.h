#pragma once

#include <QString>

namespace tando::app {

// The desktop's general clipboard.
class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Replaces the clipboard's content with plain text.
    virtual void setText(const QString& text) = 0;
};

}  // namespace tando::app
