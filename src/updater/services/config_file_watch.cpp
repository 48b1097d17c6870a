#include "updater/services/config_file_watch.hpp"

#include <cerrno>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"

namespace kivanto::gui {

std::optional<std::string> ConfigFileWatch::current() const {
  try {
    // One byte over the configuration's limit is still a difference.
    return read_file(file_, MAX_CONFIG_BYTES + 1);
  } catch (const OsError& failure) {
    if (failure.error_number() == ENOENT) return std::nullopt;
    // Unreadable now: not the content remembered, so never silently overwritten.
    return std::string("\0unreadable", 11);
  }
}

void ConfigFileWatch::remember() { remembered_ = current(); }

bool ConfigFileWatch::changed() const { return current() != remembered_; }

}  // namespace kivanto::gui
