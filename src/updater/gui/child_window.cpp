/*
 * Works from the parent's top-level frame to a target rectangle, and moves the window once at the
 * end.
 */
#include "updater/gui/child_window.hpp"

#include <algorithm>

#include <QScreen>

namespace kivanto::gui {

void place_over_parent(QWidget& window) {
  QWidget* parent = window.parentWidget();
  if (parent == nullptr) return;
  const QWidget* owner = parent->window();
  const QRect over = owner->frameGeometry();
  QRect placed(QPoint(0, 0), window.size());
  placed.moveCenter(over.center());
  if (const QScreen* screen = owner->screen()) {
    const QRect room = screen->availableGeometry();
    // right() is inclusive, hence the + 1; a window wider than the screen keeps its left edge
    // visible.
    placed.moveLeft(std::max(room.left(), std::min(placed.left(), room.right() - placed.width() + 1)));
    placed.moveTop(std::max(room.top(), std::min(placed.top(), room.bottom() - placed.height() + 1)));
  }
  window.move(placed.topLeft());
}

}  // namespace kivanto::gui
