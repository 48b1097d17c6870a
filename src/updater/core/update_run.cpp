#include "updater/core/update_run.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>

#include "builder/update.hpp"
#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "updater/core/state.hpp"
#include "updater/core/token_store.hpp"

namespace kivanto::updater {

namespace fs = std::filesystem;

Platform& UpdateServices::resolved_platform() const { return platform != nullptr ? *platform : system_platform(); }

ProcessRunner UpdateServices::resolved_runner() const {
  return runner ? runner : detail::run_process(resolved_platform());
}

UpdateLock::UpdateLock(Platform& platform, const fs::path& state_directory) {
  switch (platform.try_update_lock(state_directory, handle_)) {
    case LockOutcome::acquired:
      return;
    case LockOutcome::held:
      throw UpdaterError("別のKivanto更新が実行中です");
    case LockOutcome::not_created:
      break;
  }
  throw UpdaterError("更新lockを作成できません");
}

UpdateLock::~UpdateLock() { release(); }

void UpdateLock::release() { handle_.reset(); }

namespace {

fs::path resolved_directory(const fs::path& directory, Platform& platform) {
  return directory.empty() ? state_directory(platform.environment()) : directory;
}

// Queues the database for one user; every way the script can fail becomes that user's message.
std::optional<std::string> queue_one(const fs::path& pdb, const std::string& user, const ProcessRunner& runner,
                                     const fs::path& script, const ProcessEnvironment& environment) {
  try {
    queue_hotsync(pdb, user, runner, script, environment);
    return std::nullopt;
  } catch (const UpdaterError& error) {
    return std::string(error.what());
  } catch (const ProcessStartError& error) {
    // Off Windows there is no PowerShell: the database was still written, so this is the user's
    // queueing failure, not a failed run.
    return powershell_start_failure(error);
  } catch (const ProcessTimeoutError&) {
    return "HotSyncキュー投入が" + std::to_string(SCRIPT_TIME_LIMIT.count()) + "秒以内に終わりませんでした";
  }
}

// Copies `from` to "<to>.tmp"-style temporary `temporary` (content, timestamps, permission bits)
// and moves it over `to` in one step, durably, with the platform's own file operations.
void install_copy(const fs::path& from, const fs::path& temporary, const fs::path& to, Platform& platform) {
  try {
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
    fs::permissions(temporary, fs::status(from).permissions(), fs::perm_options::replace);
    fs::last_write_time(temporary, fs::last_write_time(from));
    FileOps& ops = platform.file_ops();
    ops.rename(temporary, to);
    ops.sync_directory(to.parent_path());
  } catch (const std::exception& error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw UpdaterError("自動更新用のファイルを配置できません: " + std::string(error.what()));
  }
}

}  // namespace

UpdateSummary perform_update(const fs::path& directory_argument, const UpdateServices& services) {
  Platform& platform = services.resolved_platform();
  const fs::path directory = resolved_directory(directory_argument, platform);
  fs::create_directories(directory);
  const Settings settings = load_settings(settings_path(directory));

  UpdateLock lock(platform, directory);
  const std::optional<std::string> token = load_odpt_token(platform);
  Environment environment = platform.environment();
  if (token) environment[std::string(TOKEN_ENVIRONMENT_NAME)] = *token;

  UpdateResult result;
  try {
    result = services.transport != nullptr
                 ? update_database(config_path(directory), output_path(directory), *services.transport,
                                   services.generated, &environment, services.progress)
                 : update_database_with_default_transport(config_path(directory), output_path(directory),
                                                          services.generated, &environment, services.progress);
  } catch (const KivantoUpdateError& error) {
    append_log("update failed: " + std::string(error.what()), directory);
    // The failing route's number travels on, so the window can point at its row.
    throw UpdaterError(error.what(), error.route_number());
  }

  UpdateSummary summary;
  summary.pdb_path = result.output;
  summary.route_count = result.route_count;
  summary.warnings = result.warnings;
  const ProcessRunner runner = services.resolved_runner();
  const fs::path script = resource_path(HOTSYNC_SCRIPT, platform);
  const ProcessEnvironment script_environment = platform.environment();
  for (const std::string& user : settings.palm_users) {
    if (auto failure = queue_one(result.output, user, runner, script, script_environment)) {
      summary.failed_users.emplace_back(user, std::move(*failure));
    } else {
      summary.queued_users.push_back(user);
    }
  }

  append_log("updated routes=" + std::to_string(summary.route_count) + " queued=" +
                 std::to_string(summary.queued_users.size()) + " failed=" +
                 std::to_string(summary.failed_users.size()) + " warnings=" + std::to_string(summary.warnings.size()),
             directory);
  for (const std::string& warning : summary.warnings) append_log("warning: " + warning, directory);
  for (const auto& [user, message] : summary.failed_users) append_log("queue failed: " + user + ": " + message, directory);
  return summary;
}

bool is_packaged_executable(const Platform& platform) {
  if (platform.name() != "win32") return false;
  std::error_code error;
  return fs::is_regular_file(platform.executable_path().parent_path() / PACKAGE_LIST, error);
}

namespace detail {

std::vector<std::string> parse_package_list(std::string_view bytes) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  std::size_t line_number = 0;
  const auto refuse = [&line_number]() {
    return UpdaterError("パッケージ一覧が不正です: line " + std::to_string(line_number));
  };
  if (!text::is_valid_utf8(bytes)) {
    // The first line holding a bad byte is the one named.
    std::size_t start = 0;
    line_number = 1;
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
    if (end == std::string_view::npos || end == 0 || end > 512) throw refuse();
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::size_t part_start = 0;
    while (true) {
      const std::size_t part_end = line.find('/', part_start);
      const std::string_view part =
          line.substr(part_start, part_end == std::string_view::npos ? std::string_view::npos : part_end - part_start);
      if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ') throw refuse();
      for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("\\<>:\"|?*").find(c) != std::string_view::npos)
          throw refuse();
      }
      if (part_end == std::string_view::npos) break;
      part_start = part_end + 1;
    }
    if (!seen.insert(text::ascii_lower(line)).second) throw refuse();
    paths.emplace_back(line);
  }
  return paths;
}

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
    throw UpdaterError("自動更新タスク操作が" + std::to_string(SCRIPT_TIME_LIMIT.count()) + "秒以内に終わりませんでした");
  }
  if (result.exit_status != 0) {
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
  const bool running_installed = fs::equivalent(running, installed, same_error);
  if (!running_installed) {
    const fs::path package = running.parent_path();
    std::vector<std::string> files;
    try {
      files = detail::parse_package_list(read_file(package / PACKAGE_LIST, MAX_PACKAGE_LIST_BYTES));
    } catch (const OsError& error) {
      throw UpdaterError("自動更新用のファイルを配置できません: " + std::string(error.what()));
    } catch (const UpdaterError& error) {
      throw UpdaterError("自動更新用のファイルを配置できません: " + std::string(error.what()));
    }
    // The installed copy finds its scripts beside itself, as every copy of the program does; they
    // are copied whether or not the list names them.
    for (std::string_view script : {HOTSYNC_SCRIPT, TASK_SCRIPT}) {
      const bool listed = std::any_of(files.begin(), files.end(), [script](const std::string& file) {
        return text::ascii_iequals(file, script);
      });
      if (!listed) files.emplace_back(script);
    }
    // The libraries and scripts first, the program after them and the list last: a copy that
    // stopped half-way is never taken for a complete package.
    const std::string running_name = utf8_of(running.filename());
    for (const std::string& file : files) {
      if (text::ascii_iequals(file, PACKAGE_LIST) || text::ascii_iequals(file, INSTALLED_EXE_NAME) ||
          text::ascii_iequals(file, running_name))
        continue;
      const fs::path relative = path_from_utf8(file);
      const fs::path target = directory / relative;
      try {
        fs::create_directories(target.parent_path());
      } catch (const std::exception& error) {
        throw UpdaterError("自動更新用のファイルを配置できません: " + std::string(error.what()));
      }
      fs::path temporary = target;
      temporary += ".tmp";
      install_copy(package / relative, temporary, target, platform);
    }
    install_copy(running, directory / (std::string(INSTALLED_EXE_NAME) + ".tmp"), installed, platform);
    install_copy(package / PACKAGE_LIST, directory / (std::string(PACKAGE_LIST) + ".tmp"), directory / PACKAGE_LIST,
                 platform);
  }
  detail::task_manager("Install", installed, services.resolved_runner(), resource_path(TASK_SCRIPT, platform),
                       platform.environment());
  return installed;
}

void remove_automatic_update(const UpdateServices& services) {
  Platform& platform = services.resolved_platform();
  detail::task_manager("Remove", std::nullopt, services.resolved_runner(), resource_path(TASK_SCRIPT, platform),
                       platform.environment());
}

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

namespace {

struct Flag {
  std::string_view name;
  std::string_view shown;  // as the parser names it in messages
  CommandLine::Action action;
  std::string_view help;
};

constexpr Flag kFlags[] = {
    {"--help", "-h/--help", CommandLine::Action::help, "show this help message and exit"},
    {"--version", "--version", CommandLine::Action::version, "print the program's version and exit"},
    {"--scheduled", "--scheduled", CommandLine::Action::scheduled, "run the unattended update (the scheduled task)"},
    {"--update-now", "--update-now", CommandLine::Action::update_now, "run one update with output on the console"},
    {"--remove-auto-update", "--remove-auto-update", CommandLine::Action::remove_auto_update,
     "remove the scheduled task"},
};

// The flag a long option names, exactly or by a prefix of one flag alone.
const Flag* find_flag(std::string_view option) {
  const Flag* found = nullptr;
  int prefixed = 0;
  for (const Flag& flag : kFlags) {
    if (flag.name == option) return &flag;
    if (flag.name.starts_with(option)) {
      found = &flag;
      ++prefixed;
    }
  }
  return prefixed == 1 ? found : nullptr;
}

}  // namespace

CommandLine ArgumentParser::parse(const std::vector<std::string>& arguments) const {
  bool scheduled = false, update_now = false, remove = false;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      // Everything after "--" is a positional argument, and this parser takes none.
      unknown.insert(unknown.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    const Flag* flag = nullptr;
    std::optional<std::string> attached;  // "--flag=value" or "-hvalue"
    if (argument.starts_with("--") && argument.size() > 2) {
      const std::size_t equals = argument.find('=');
      flag = find_flag(std::string_view(argument).substr(0, equals));
      if (flag != nullptr && equals != std::string::npos) attached = argument.substr(equals + 1);
    } else if (argument.starts_with("-h")) {
      flag = &kFlags[0];
      if (argument.size() > 2) attached = argument.substr(argument[2] == '=' ? 3 : 2);
    }
    if (flag == nullptr) {
      unknown.push_back(argument);
      continue;
    }
    if (attached) {
      return {CommandLine::Action::setup_window,
              "argument " + std::string(flag->shown) + ": ignored explicit argument '" + *attached + "'"};
    }
    switch (flag->action) {
      case CommandLine::Action::help:
        return {CommandLine::Action::help, {}};  // help is printed at once, whatever follows
      case CommandLine::Action::version:
        return {CommandLine::Action::version, {}};  // as is the version
      case CommandLine::Action::scheduled:
        scheduled = true;
        break;
      case CommandLine::Action::update_now:
        update_now = true;
        break;
      default:
        remove = true;
        break;
    }
  }
  if (!unknown.empty()) {
    std::string listed;
    for (const std::string& argument : unknown) listed += (listed.empty() ? "" : " ") + argument;
    return {CommandLine::Action::setup_window, "unrecognized arguments: " + listed};
  }
  if (scheduled) return {CommandLine::Action::scheduled, {}};
  if (update_now) return {CommandLine::Action::update_now, {}};
  if (remove) return {CommandLine::Action::remove_auto_update, {}};
  return {};
}

std::string ArgumentParser::usage() const {
  return "usage: " + program_name_ + " [-h] [--version] [--scheduled] [--update-now] [--remove-auto-update]\n";
}

std::string ArgumentParser::help() const {
  std::string text = usage() + "\n" + std::string(UPDATER_DESCRIPTION) + "\n\noptions:\n";
  for (const Flag& flag : kFlags) {
    std::string left = flag.action == CommandLine::Action::help ? "-h, --help" : std::string(flag.name);
    left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
    text += "  " + left + std::string(flag.help) + "\n";
  }
  return text;
}

ArgumentParser build_argument_parser(std::string program_name) { return ArgumentParser(std::move(program_name)); }

int main(const std::vector<std::string>& arguments, CommandLineIo io, const fs::path& directory,
         const UpdateServices& services) {
  const ArgumentParser parser = build_argument_parser(io.program_name);
  const CommandLine command = parser.parse(arguments);
  if (!command.error.empty()) {
    io.err << parser.usage() << parser.program_name() << ": error: " << command.error << "\n";
    return 2;
  }
  try {
    switch (command.action) {
      case CommandLine::Action::help:
        io.out << parser.help();
        return 0;
      case CommandLine::Action::version:
        io.out << parser.program_name() << ' ' << VERSION << "\n";
        return 0;
      case CommandLine::Action::scheduled:
        return run_scheduled(directory, services);
      case CommandLine::Action::update_now:
        try {
          const UpdateSummary summary = perform_update(directory, services);
          io.out << "Updated " << summary.route_count << " route(s): " << utf8_of(summary.pdb_path) << "\n";
          io.out.flush();
          for (const std::string& warning : summary.warnings) io.err << "warning: " << text::for_terminal(warning) << "\n";
          for (const auto& [user, reason] : summary.failed_users) {
            io.err << "queue failed: " << text::for_terminal(user) << ": "
                   << text::for_terminal(detail::clean_log_message(reason)) << "\n";
          }
          return summary.failed_users.empty() ? 0 : 2;
        } catch (const UpdaterError& error) {
          io.err << "error: " << text::for_terminal(error.what()) << "\n";
          return 1;
        }
      case CommandLine::Action::remove_auto_update:
        try {
          remove_automatic_update(services);
          return 0;
        } catch (const UpdaterError& error) {
          io.err << "error: " << text::for_terminal(error.what()) << "\n";
          return 1;
        }
      case CommandLine::Action::setup_window:
        break;
    }
    if (io.open_window) return io.open_window();
    io.err << NO_WINDOW_MESSAGE << "\n";
    return 1;
  } catch (const std::exception& error) {
    // Unexpected failures (the state directory cannot be created, PowerShell cannot be started,
    // and the like): a diagnostic and status 1, without a log entry.
    io.err << "error: " << text::for_terminal(error.what()) << "\n";
    return 1;
  }
}

}  // namespace kivanto::updater
