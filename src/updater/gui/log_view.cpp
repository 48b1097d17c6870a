#include "updater/gui/log_view.hpp"

#include <cerrno>

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/utf8_replace.hpp"
#include "updater/gui/child_window.hpp"

namespace kivanto::gui {

std::optional<std::string> recent_log_text(const std::filesystem::path& log_file, std::size_t limit) {
  FileTail tail;
  try {
    tail = read_file_tail(log_file, limit);
  } catch (const OsError& failure) {
    if (failure.error_number() == ENOENT) return std::nullopt;
    throw;
  }
  std::string_view bytes = tail.bytes;
  if (!tail.whole) {
    // The read began inside a line; a line longer than the whole limit is shown cut rather than
    // not at all.
    const auto first_end = bytes.find('\n');
    if (first_end != std::string_view::npos && first_end + 1 < bytes.size()) bytes.remove_prefix(first_end + 1);
  }
  return text::utf8_with_replacement(bytes);
}

LogWindow::LogWindow(QWidget* parent, const QString& text) : QWidget(parent, CHILD_WINDOW_FLAGS) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("更新ログ"));
  resize(760, 460);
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
