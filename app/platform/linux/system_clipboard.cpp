/*
 * Writes the ordinary copy-and-paste clipboard, not X11's middle-click selection.
 */
#include "platform/linux/system_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tando::app {

void SystemClipboard::setText(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

}  // namespace tando::app
