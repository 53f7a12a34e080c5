#pragma once

#include <QAccessible>

class QWidget;

namespace tando::app::accessibility {

// Installs the accessible interfaces of our windows and controls. Call it once the
// QApplication exists and before assistive technology could ask for anything: interfaces
// installed later are asked first, and the application's own is created only once.
void install();

// Exposes a top-level window with a role while it is shown; a popup is listed among the
// application's children, where Qt leaves popups out. As QAccessible::Window its activation is
// announced. Call it before anything could ask for the window's accessible interface (setting
// an accessible name does).
void exposeWindow(QWidget* window, QAccessible::Role role);

// Leaves a widget that only decorates (a glyph, a rule) out of the accessible tree.
void hideDecoration(QWidget* widget);

}  // namespace tando::app::accessibility
