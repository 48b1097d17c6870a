/*
 * Installs the packaged program into a directory of its own, registers a scheduled task that
 * starts it, and provides the body of that scheduled run. Installing reads the package list,
 * copies the files, and registers the task only once every copy has succeeded. Installing,
 * removing and querying the task all go through one PowerShell script by way of
 * detail::task_manager, which turns a timeout or a failing exit status into an UpdaterError. The
 * status query alone swallows errors and reports an unknown state instead.
 */
#include "updater/core/automatic_update.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"
#include "updater/core/state.hpp"

namespace kivanto::updater {

namespace fs = std::filesystem;

namespace {

using detail::resolved_directory;

// Copies `from` to "<to>.tmp"-style temporary `temporary` (content, timestamps, permission bits)
// and moves it over `to` in one step, durably, with the platform's own file operations.
void install_copy(const fs::path& from, const fs::path& temporary, const fs::path& to, Platform& platform) {
  try {
    // A temporary left by an interrupted run is overwritten. Callers place it in the target's own
    // directory, so the rename does not cross volumes.
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
    fs::permissions(temporary, fs::status(from).permissions(), fs::perm_options::replace);
    // Set after the content is written, since writing would change the time again.
    fs::last_write_time(temporary, fs::last_write_time(from));
    FileOps& ops = platform.file_ops();
    ops.rename(temporary, to);
    ops.sync_directory(to.parent_path());
  } catch (const std::exception& error) {
    // The error_code form keeps a failed clean-up from hiding the error that is about to be
    // reported.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw_with_context(ErrorKind::updater, "自動更新用のファイルを配置できません: ", error);
  }
}

}  // namespace

bool is_packaged_executable(const Platform& platform) {
  if (platform.name() != "win32") return false;
  std::error_code error;
  // A path that cannot be examined counts as not packaged instead of throwing.
  return fs::is_regular_file(platform.executable_path().parent_path() / PACKAGE_LIST, error);
}

namespace detail {

// All or nothing: the first bad line refuses the whole list. Empty input gives an empty list, and
// the paths keep their original spelling and order.
std::vector<std::string> parse_package_list(std::string_view bytes) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  std::size_t line_number = 0;
  // Captures the counter by reference, so the message names the line being read when it is called.
  const auto refuse = [&line_number]() {
    return UpdaterError("パッケージ一覧が不正です: line " + std::to_string(line_number));
  };
  if (!text::is_valid_utf8(bytes)) {
    // The first line holding a bad byte is the one named.
    std::size_t start = 0;
    line_number = 1;
    // A newline byte never occurs inside a UTF-8 sequence, so splitting there is sound and some
    // line is bound to fail. In a two-line list whose second line holds the bad byte, the loop
    // stops with line_number at 2.
    while (true) {
      const std::size_t end = bytes.find('\n', start);
      if (!text::is_valid_utf8(bytes.substr(start, end == std::string_view::npos ? end : end - start))) break;
      if (end == std::string_view::npos) break;
      ++line_number;
      start = end + 1;
    }
    throw refuse();
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ++line_number;
    if (line_number > MAX_PACKAGE_FILES) throw refuse();
    const std::size_t end = rest.find('\n');
    // Refuses a last line without its newline, an empty line and a line over 512 bytes. The limit
    // counts bytes, not characters: 171 three-byte characters make 513 and are refused.
    if (end == std::string_view::npos || end == 0 || end > 512) throw refuse();
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::size_t part_start = 0;
    while (true) {
      const std::size_t part_end = line.find('/', part_start);
      const std::string_view part =
          line.substr(part_start, part_end == std::string_view::npos ? std::string_view::npos : part_end - part_start);
      // An empty part comes from a leading, trailing or doubled slash, as in "lib//a.dll". Windows
      // drops trailing dots and spaces from names, so "a.dll." would otherwise be a second
      // spelling of "a.dll".
      if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ') throw refuse();
      for (const char c : part) {
        // Without the cast, bytes of non-ASCII names could be negative where char is signed and
        // would count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("\\<>:\"|?*").find(c) != std::string_view::npos)
          throw refuse();
      }
      if (part_end == std::string_view::npos) break;
      part_start = part_end + 1;
    }
    // Windows file names ignore case by default, so "Lib/A.dll" and "lib/a.dll" would land on the
    // same target; the second one is refused.
    if (!seen.insert(text::ascii_lower(line)).second) throw refuse();
    paths.emplace_back(line);
  }
  return paths;
}

// The executable is given only when installing; removing and querying need no more than the task
// name. Each argument is a separate element, so no quoting is done here.
std::vector<std::string> task_manager_command(std::string_view mode, const std::optional<fs::path>& executable,
                                              const fs::path& script, const ProcessEnvironment& environment) {
  std::vector<std::string> command = powershell_command(script, environment);
  command.insert(command.end(), {std::string(mode), "-TaskName", std::string(TASK_NAME)});
  if (executable) {
    command.insert(command.end(), {"-ExecutablePath", utf8_of(*executable), "-Arguments", "--scheduled",
                                   "-WorkingDirectory", utf8_of(executable->parent_path())});
  }
  return command;
}

ProcessResult task_manager(std::string_view mode, const std::optional<fs::path>& executable,
                           const ProcessRunner& runner, const fs::path& script, const ProcessEnvironment& environment) {
  ProcessResult result;
  try {
    result = runner(task_manager_command(mode, executable, script, environment));
  } catch (const ProcessTimeoutError&) {
    throw UpdaterError("自動更新タスク操作が" + std::to_string(SCRIPT_TIME_LIMIT.count()) +
                       "秒以内に終わりませんでした");
  }
  if (result.exit_status != 0) {
    // The script's own error output becomes the message when there is any, and the general text is
    // used otherwise.
    const std::string reason = trimmed_output(result.err);
    throw UpdaterError(reason.empty() ? "自動更新タスク操作に失敗しました" : reason);
  }
  return result;
}

}  // namespace detail

fs::path install_automatic_update(const fs::path& directory_argument, const UpdateServices& services) {
  Platform& platform = services.resolved_platform();
  if (!is_packaged_executable(platform)) throw UpdaterError("自動更新は配布EXEで設定してください");
  const fs::path directory = resolved_directory(directory_argument, platform);
  fs::create_directories(directory);
  const fs::path running = platform.executable_path();
  const fs::path installed = directory / INSTALLED_EXE_NAME;
  // Run from the installed copy itself, there is nothing to copy (and Windows would refuse to
  // replace a running program).
  std::error_code same_error;
  // On a first install the target does not exist, so the comparison reports an error and returns
  // false, and the copy goes ahead.
  const bool running_installed = fs::equivalent(running, installed, same_error);
  if (!running_installed) {
    const fs::path package = running.parent_path();
    std::vector<std::string> files;
    try {
      // The whole list is read and checked before the first copy, so a bad list leaves the
      // installed files untouched.
      files = detail::parse_package_list(read_file(package / PACKAGE_LIST, MAX_PACKAGE_LIST_BYTES));
    } catch (const OsError& error) {
      throw_with_context(ErrorKind::updater, "自動更新用のファイルを配置できません: ", error);
    } catch (const UpdaterError& error) {
      throw_with_context(ErrorKind::updater, "自動更新用のファイルを配置できません: ", error);
    }
    // The installed copy finds its scripts beside itself, as every copy of the program does; they
    // are copied whether or not the list names them.
    for (std::string_view script : {HOTSYNC_SCRIPT, TASK_SCRIPT}) {
      // Ignoring case avoids adding a script a second time when the list spells it differently.
      const bool listed = std::any_of(files.begin(), files.end(),
                                      [script](const std::string& file) { return text::ascii_iequals(file, script); });
      if (!listed) files.emplace_back(script);
    }
    // The libraries and scripts first, the program after them and the list last: a copy that
    // stopped half-way is never taken for a complete package.
    const std::string running_name = utf8_of(running.filename());
    for (const std::string& file : files) {
      // The list and the program are left for the end. The running file's name is skipped too,
      // because that file is installed under INSTALLED_EXE_NAME and would otherwise be copied
      // twice.
      if (text::ascii_iequals(file, PACKAGE_LIST) || text::ascii_iequals(file, INSTALLED_EXE_NAME) ||
          text::ascii_iequals(file, running_name))
        continue;
      const fs::path relative = path_from_utf8(file);
      const fs::path target = directory / relative;
      try {
        // Listed paths may contain subdirectories, which must exist before the temporary file is
        // written.
        fs::create_directories(target.parent_path());
      } catch (const std::exception& error) {
        throw_with_context(ErrorKind::updater, "自動更新用のファイルを配置できません: ", error);
      }
      fs::path temporary = target;
      temporary += ".tmp";
      install_copy(package / relative, temporary, target, platform);
    }
    install_copy(running, directory / (std::string(INSTALLED_EXE_NAME) + ".tmp"), installed, platform);
    install_copy(package / PACKAGE_LIST, directory / (std::string(PACKAGE_LIST) + ".tmp"), directory / PACKAGE_LIST,
                 platform);
  }
  // Also reached when running from the installed copy, so repeating the install there registers
  // the task again without copying.
  detail::task_manager("Install", installed, services.resolved_runner(), resource_path(TASK_SCRIPT, platform),
                       platform.environment());
  return installed;
}

// Removes only the task; the installed files stay where they are.
void remove_automatic_update(const UpdateServices& services) {
  Platform& platform = services.resolved_platform();
  detail::task_manager("Remove", std::nullopt, services.resolved_runner(), resource_path(TASK_SCRIPT, platform),
                       platform.environment());
}

// True or false only when the script gives one of the two known answers. Other output, like a
// failure, yields an empty value, which callers must not read as "not installed".
std::optional<bool> automatic_update_installed(const UpdateServices& services) {
  Platform& platform = services.resolved_platform();
  try {
    const ProcessResult result = detail::task_manager("Status", std::nullopt, services.resolved_runner(),
                                                      resource_path(TASK_SCRIPT, platform), platform.environment());
    const std::string answer = detail::trimmed_output(result.out);
    if (answer == "installed") return true;
    if (answer == "absent") return false;
  } catch (const std::exception&) {
    // No PowerShell here, or the script failed: the state is not known.
  }
  return std::nullopt;
}

// Returns 0 when the update finished for everyone, 2 when it finished but some users failed, and 1
// when it stopped with an UpdaterError, which is logged in the directory. Other exceptions, and
// errors from resolving the directory, reach the caller.
int run_scheduled(const fs::path& directory_argument, const UpdateServices& services) {
  const fs::path directory = resolved_directory(directory_argument, services.resolved_platform());
  try {
    const UpdateSummary summary = perform_update(directory, services);
    return summary.failed_users.empty() ? 0 : 2;
  } catch (const UpdaterError& error) {
    append_log("scheduled failure: " + std::string(error.what()), directory);
    return 1;
  }
}

}  // namespace kivanto::updater
