#pragma once
// Automatic update: the installed copy of the packaged program in the state directory, the Task
// Scheduler task that runs it, and the unattended run the task starts.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/core/hotsync.hpp"
#include "updater/core/update_run.hpp"
#include "updater/platform/platform.hpp"

namespace kivanto::updater {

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
