#pragma once
// What keeps the setup window from undoing changes made beside it: one window per state folder
// (a lock file there), and the configuration file's content as the window last read or wrote it
// (ConfigFileWatch), so that a save can tell the file was changed underneath (a hand edit) and
// read it again instead of overwriting it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "updater/services/config_file_watch.hpp"

class QLockFile;

namespace kivanto::gui {

// "セットアップ画面は既に開いています"
inline constexpr const char* WINDOW_ALREADY_OPEN = "セットアップ画面は既に開いています";
// "設定ファイルが外部で変更されたため読み直しました"
inline constexpr const char* CONFIG_RELOADED = "設定ファイルが外部で変更されたため読み直しました";

// Lead of the box when the changed file cannot be read: "設定ファイルが外部で変更されましたが読み込めません: "
inline constexpr const char* CONFIG_RELOAD_FAILED = "設定ファイルが外部で変更されましたが読み込めません: ";

// Held while a setup window is open on the folder. The system forgets a lock whose process died,
// so a crashed window never locks the folder out.
class SetupWindowLock {
 public:
  explicit SetupWindowLock(const std::filesystem::path& state_directory);
  ~SetupWindowLock();
  SetupWindowLock(const SetupWindowLock&) = delete;
  SetupWindowLock& operator=(const SetupWindowLock&) = delete;
  // False when another window holds the folder.
  bool acquired() const { return acquired_; }

 private:
  std::unique_ptr<QLockFile> lock_;
  bool acquired_ = false;
};

// The lock file's name in the state folder.
inline constexpr const char* SETUP_WINDOW_LOCK_NAME = "setup_window.lock";

}  // namespace kivanto::gui
