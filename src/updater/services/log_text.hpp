#pragma once
// The end of the update log as the window shows it. The log is only ever appended to, so it is
// read from its end and only as far back as LOG_VIEW_LIMIT: a small read, whatever the file's size.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kivanto::gui {

inline constexpr std::size_t LOG_VIEW_LIMIT = 64 * 1024;

// The last whole lines of the log within `limit` bytes, as valid UTF-8 (anything else shown as
// U+FFFD); nothing when there is no log file. A read failure is an OsError.
std::optional<std::string> recent_log_text(const std::filesystem::path& log_file, std::size_t limit = LOG_VIEW_LIMIT);

}  // namespace kivanto::gui
