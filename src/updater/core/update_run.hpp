#pragma once
// One update run: lock, token, builder update, HotSync queueing, log and summary. Automatic
// update (automatic_update.hpp) and the command line (command_line.hpp) run it.
//
// Lock: on Windows the named mutex "Local\Pellaro.KivantoTokyo.Update" of the logon session; on
// the other platforms an advisory lock (flock) on "update.lock" in the state directory, which the
// kernel releases when the process ends. Either way a second run fails at once with
// "別のKivanto更新が実行中です" and never waits.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder/progress.hpp"
#include "core/pdb.hpp"
#include "network/transport.hpp"
#include "updater/core/hotsync.hpp"
#include "updater/platform/platform.hpp"

namespace kivanto::updater {

// One successful run.
struct UpdateSummary {
  std::filesystem::path pdb_path;
  int route_count = 0;
  std::vector<std::string> queued_users;
  std::vector<std::pair<std::string, std::string>> failed_users;  // (user, message)
  std::vector<std::string> warnings;
};

// What a run uses from outside; every member has the running system's default.
struct UpdateServices {
  Platform* platform = nullptr;                  // nullptr: system_platform()
  ProcessRunner runner;                          // empty: the platform's runner with SCRIPT_TIME_LIMIT
  HttpTransport* transport = nullptr;            // nullptr: a new UrlTransport for the run
  std::optional<Instant> generated;              // the builder's generation instant; default now
  const GenerationProgress* progress = nullptr;  // told of the build's steps; nullptr: nobody

  Platform& resolved_platform() const;
  ProcessRunner resolved_runner() const;
};

// A scoped update lock: taken by the constructor, released by the destructor (any exit path).
// Messages: "更新lockを作成できません", "別のKivanto更新が実行中です".
class UpdateLock {
 public:
  UpdateLock(Platform& platform, const std::filesystem::path& state_directory);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  bool held() const { return handle_ != nullptr; }
  void release();

 private:
  std::unique_ptr<HeldLock> handle_;
};

inline constexpr std::string_view UPDATE_MUTEX_NAME = "Local\\Pellaro.KivantoTokyo.Update";
inline constexpr std::string_view UPDATE_LOCK_FILENAME = "update.lock";

// One run for `directory` (empty: state_directory()). Creates the directory, loads the settings,
// takes the lock, reads the token into a copy of the environment ("ODPT_CONSUMER_KEY"), runs the
// builder on "kivanto.json" into "KivantoData.pdb", queues the database for each chosen user (a
// failure of one user, including PowerShell missing or timing out, is recorded and the next user
// follows), logs "updated routes=%d queued=%d failed=%d warnings=%d", one "warning: <text>" per
// builder warning and one "queue failed: <user>: <message>" per failed user, and returns the
// summary. A builder failure is logged as "update failed: <message>" and thrown as UpdaterError
// with the builder's message unchanged.
UpdateSummary perform_update(const std::filesystem::path& directory = {}, const UpdateServices& services = {});

namespace detail {
// `directory`, or the running user's state directory when it is empty.
std::filesystem::path resolved_directory(const std::filesystem::path& directory, Platform& platform);
}  // namespace detail

}  // namespace kivanto::updater
