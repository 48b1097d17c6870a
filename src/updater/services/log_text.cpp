#include "updater/services/log_text.hpp"

#include <cerrno>
#include <string_view>

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/utf8_replace.hpp"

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

}  // namespace kivanto::gui
