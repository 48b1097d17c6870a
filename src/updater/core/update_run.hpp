#pragma once
// One update run (lock, token, builder update, HotSync queueing, log, summary), automatic update
// (the installed copy in the state directory and the Task Scheduler task), and the updater's
// command line.
//
// Lock: on Windows the named mutex "Local\Pellaro.KivantoTokyo.Update" of the logon session; on
// the other platforms an advisory lock (flock) on "update.lock" in the state directory, which the
// kernel releases when the process ends. Either way a second run fails at once with
// "別のKivanto更新が実行中です" and never waits.

#include <filesystem>
#include <functional>
#include <iosfwd>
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
  Platform* platform = nullptr;         // nullptr: system_platform()
  ProcessRunner runner;                 // empty: the platform's runner with SCRIPT_TIME_LIMIT
  HttpTransport* transport = nullptr;   // nullptr: a new UrlTransport for the run
  std::optional<Instant> generated;     // the builder's generation instant; default now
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

// The list of the files the packaged Windows program consists of, kept in its folder beside
// KivantoUpdater.exe: one path per line relative to that folder, "/" between folders, UTF-8,
// each line ended by a line feed. The installation writes it (src/updater/CMakeLists.txt) after
// gathering the program, the two scripts, the DLLs and the Qt plugins into that folder; its
// presence is what marks the packaged program.
inline constexpr std::string_view PACKAGE_LIST = "KivantoUpdater.files";
inline constexpr std::size_t MAX_PACKAGE_LIST_BYTES = 256 * 1024;
inline constexpr std::size_t MAX_PACKAGE_FILES = 2000;

// Copies the packaged program into the state directory: every file of the package list (the DLLs,
// the plugins in their subfolders, the two scripts), then the running executable as
// "KivantoUpdater.exe" (through "KivantoUpdater.exe.tmp"), then the list itself, each file
// replaced atomically; then installs the task that runs the copy with "--scheduled". Run from the
// installed copy, nothing is copied. Only the packaged Windows program may do this:
// "自動更新は配布EXEで設定してください"; a list that cannot be read or is malformed, or a file that
// cannot be copied: "自動更新用のファイルを配置できません: <reason>". Returns the installed copy's
// path.
std::filesystem::path install_automatic_update(const std::filesystem::path& directory = {},
                                               const UpdateServices& services = {});

// Removes the task; the installed copy stays.
void remove_automatic_update(const UpdateServices& services = {});

// Whether the task is installed, asked of the task script ("Status"); nothing when that cannot
// be told (no PowerShell, a script failure, an answer of another shape). Blocking.
std::optional<bool> automatic_update_installed(const UpdateServices& services = {});

// The unattended run for `directory`: 0 all queued, 2 some queueing failed, 1 an UpdaterError
// (logged after the lock is released as "scheduled failure: <message>").
int run_scheduled(const std::filesystem::path& directory = {}, const UpdateServices& services = {});

// The updater's command line: "--scheduled", "--update-now", "--remove-auto-update" (three flags
// without values; the first of them in this order decides) and "-h/--help". A long option may be
// shortened to any prefix that names one option ("--update" for "--update-now"), as conventional
// parsers allow.
struct CommandLine {
  enum class Action { setup_window, scheduled, update_now, remove_auto_update, help, version };
  Action action = Action::setup_window;
  std::string error;  // not empty: the command line is malformed (usage and this, status 2)
};

class ArgumentParser {
 public:
  explicit ArgumentParser(std::string program_name) : program_name_(std::move(program_name)) {}
  CommandLine parse(const std::vector<std::string>& arguments) const;
  // "usage: <program> [-h] [--version] [--scheduled] [--update-now] [--remove-auto-update]\n"
  std::string usage() const;
  // The usage, the description and one line per option.
  std::string help() const;
  const std::string& program_name() const { return program_name_; }

 private:
  std::string program_name_;
};

inline constexpr std::string_view UPDATER_DESCRIPTION = "KivantoTokyo Windows setup and scheduled updater";

ArgumentParser build_argument_parser(std::string program_name = "kivanto-updater");

// Where the command line writes, and the setup window of this build (empty: none, and a run
// without an option prints NO_WINDOW_MESSAGE on `err` and ends with status 1).
struct CommandLineIo {
  std::ostream& out;
  std::ostream& err;
  std::function<int()> open_window;
  std::string program_name = "kivanto-updater";  // shown in the usage line
};

// The one line printed (on `err`, status 1) when this build has no setup window.
inline constexpr std::string_view NO_WINDOW_MESSAGE =
    "error: this build has no setup window; use --update-now, --scheduled or --remove-auto-update";

// Runs the command line on `arguments` (without the program name) and returns the exit status:
// 0 success, 1 failure, 2 queueing failed for a user or a malformed command line. Help goes to
// `out` with status 0; a malformed command line prints the usage and
// "<program>: error: <what>" on `err`.
int main(const std::vector<std::string>& arguments, CommandLineIo io, const std::filesystem::path& directory = {},
         const UpdateServices& services = {});

// Whether this program runs as the installed Windows program (the only one that may install
// automatic update): a Windows build with the package list in its folder. A Windows build run
// from its build tree has none, nor has any other platform's program.
bool is_packaged_executable(const Platform& platform);

namespace detail {

// The package list's paths in their order. Refused (UpdaterError "パッケージ一覧が不正です: line
// <n>"): bytes that are not UTF-8, an empty line, a line that does not end with a line feed, an
// absolute path or one with a drive, a "." or ".." part or an empty one, a backslash, a control
// character or one that Windows does not allow in a name (<>:"|?*), a part ending with a dot or a
// space, a line longer than 512 bytes, the same path twice (letter case ignored, as Windows does
// for ASCII names), more than MAX_PACKAGE_FILES lines.
std::vector<std::string> parse_package_list(std::string_view bytes);

// Runs "manage_auto_update.ps1" with "Install" (and the installed copy's path, "--scheduled" and
// its folder) or "Remove". Fails with the trimmed standard error, or
// "自動更新タスク操作に失敗しました" when that is empty.
ProcessResult task_manager(std::string_view mode, const std::optional<std::filesystem::path>& executable,
                           const ProcessRunner& runner, const std::filesystem::path& script,
                           const ProcessEnvironment& environment);

// The script's command line (without running it).
std::vector<std::string> task_manager_command(std::string_view mode,
                                              const std::optional<std::filesystem::path>& executable,
                                              const std::filesystem::path& script,
                                              const ProcessEnvironment& environment);

}  // namespace detail
}  // namespace kivanto::updater
