#pragma once
// The setup window's own windows (pickers, the log window): child windows of the main window, not
// top-level windows beside it. Qt marks a window transient for its parent (WM_TRANSIENT_FOR under
// X11, an owned window on Windows: no taskbar button of its own, never buried under the main
// window) only for the dialog window type; a plain Qt::Window with a parent gets none of it.

#include <QWidget>

namespace kivanto::gui {

// The window flags of a resizable child window.
inline constexpr Qt::WindowFlags CHILD_WINDOW_FLAGS = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                      Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;

// Centres `window` (already sized) over its parent's window, kept inside the screen the parent is
// on; a window without a parent stays where it is.
void place_over_parent(QWidget& window);

}  // namespace kivanto::gui
