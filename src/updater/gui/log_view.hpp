#pragma once
// "ログを開く": the end of the update log (recent_log_text), read-only, in a window of its own.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <QWidget>

#include "updater/services/log_text.hpp"

class QPlainTextEdit;

namespace kivanto::gui {

// A child window transient for the setup window; deletes itself when closed.
class LogWindow : public QWidget {
 public:
  LogWindow(QWidget* parent, const QString& text);
  QPlainTextEdit* text_view() const { return view_; }

 private:
  QPlainTextEdit* view_ = nullptr;
};

}  // namespace kivanto::gui
