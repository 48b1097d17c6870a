/*
 * Builds a read-only text window over the setup window, filled once from the text it is given and
 * scrolled to the end. Nothing here refreshes the text later.
 */
#include "updater/gui/log_view.hpp"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "updater/gui/child_window.hpp"

namespace kivanto::gui {

LogWindow::LogWindow(QWidget* parent, const QString& text) : QWidget(parent, CHILD_WINDOW_FLAGS) {
  // Qt deletes the window on close, so it must be created with new, and a kept pointer dangles
  // after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("更新ログ"));
  resize(760, 460);
  // Must follow resize(), because the centring uses the window's current size.
  place_over_parent(*this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->setSpacing(0);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("log_text"));
  view_->setReadOnly(true);
  // Failure messages run long; wrapped, they read without sideways scrolling.
  view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view_->setPlainText(text);
  outer->addWidget(view_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close_button = new QPushButton(QStringLiteral("閉じる"), this);
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  buttons->addWidget(close_button);
  outer->addSpacing(10);
  outer->addLayout(buttons);

  // The newest entries are at the end, where the view opens.
  view_->moveCursor(QTextCursor::End);
  view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

}  // namespace kivanto::gui
