#include "updater/gui/config_watch.hpp"

#include <QLockFile>
#include <QString>

namespace kivanto::gui {

SetupWindowLock::SetupWindowLock(const std::filesystem::path& state_directory)
    : lock_(std::make_unique<QLockFile>(
          QString::fromStdU16String((state_directory / SETUP_WINDOW_LOCK_NAME).u16string()))) {
  // Never stale by age: a window may stay open for days. A lock whose process is gone is stale.
  lock_->setStaleLockTime(0);
  acquired_ = lock_->tryLock(0);
}

SetupWindowLock::~SetupWindowLock() = default;

}  // namespace kivanto::gui
