#include "updater/gui/config_watch.hpp"

#include <cerrno>

#include <QLockFile>
#include <QString>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"

namespace kivanto::gui {

SetupWindowLock::SetupWindowLock(const std::filesystem::path& state_directory)
    : lock_(std::make_unique<QLockFile>(QString::fromStdU16String((state_directory / SETUP_WINDOW_LOCK_NAME).u16string()))) {
  // Never stale by age: a window may stay open for days. A lock whose process is gone is stale.
  lock_->setStaleLockTime(0);
  acquired_ = lock_->tryLock(0);
}

SetupWindowLock::~SetupWindowLock() = default;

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
