#pragma once
// "ログを開く": the end of the update log, read-only, in a window of its own. The log is only
// ever appended to, so it is read from its end and only as far back as LOG_VIEW_LIMIT.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <QWidget>

class QPlainTextEdit;

namespace kivanto::gui {

inline constexpr std::size_t LOG_VIEW_LIMIT = 64 * 1024;

// The last whole lines of the log within `limit` bytes, as valid UTF-8 (anything else shown as
// U+FFFD); nothing when there is no log file. A read failure is an OsError.
std::optional<std::string> recent_log_text(const std::filesystem::path& log_file, std::size_t limit = LOG_VIEW_LIMIT);

// A child window transient for the setup window; deletes itself when closed.
class LogWindow : public QWidget {
 public:
  LogWindow(QWidget* parent, const QString& text);
  QPlainTextEdit* text_view() const { return view_; }

 private:
  QPlainTextEdit* view_ = nullptr;
};

}  // namespace kivanto::gui
