/*
 * Turns the argument list into one action, carries it out and maps the outcome to an exit status.
 * Parsing writes nothing and starts nothing: it yields an action or an error text, and run_updater
 * does the printing and calls the update, the unattended run, the task removal or the window. One
 * table of flags serves both the matching and the option lines of the help, while the usage line
 * is written by hand and has to be kept in step with it.
 */
#include "updater/core/command_line.hpp"

#include <algorithm>
#include <optional>
#include <ostream>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "updater/core/automatic_update.hpp"
#include "updater/core/state.hpp"

namespace kivanto::updater {

namespace fs = std::filesystem;

namespace {

struct Flag {
  std::string_view name;
  std::string_view shown;  // as the parser names it in messages
  CommandLine::Action action;
  std::string_view help;
};

// "--help" has to stay the first row, because parse takes kFlags[0] for "-h". The rows also set
// the order of the help lines. A new name sharing its beginning with another makes their common
// prefixes ambiguous, so shortened forms that work today could stop working.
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
  // Prefix matches are counted rather than returned at once, so an exact name still wins when it
  // is met later in the table. The bare "--" left from "--=x" is a prefix of every row, so it
  // names no flag.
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
    // The "--" is itself listed with what follows: "-- x" is reported as "unrecognized arguments:
    // -- x", and a lone "--" is an error too.
    if (argument == "--") {
      // Everything after "--" is a positional argument, and this parser takes none.
      unknown.insert(unknown.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    const Flag* flag = nullptr;
    std::optional<std::string> attached;  // "--flag=value" or "-hvalue"
    if (argument.starts_with("--") && argument.size() > 2) {
      const std::size_t equals = argument.find('=');
      // Without an equals sign the position is npos and substr takes the whole argument. "--up=1"
      // is looked up as "--up" with "1" attached; "--scheduled=" attaches an empty value, which is
      // refused just the same.
      flag = find_flag(std::string_view(argument).substr(0, equals));
      if (flag != nullptr && equals != std::string::npos) attached = argument.substr(equals + 1);
    } else if (argument.starts_with("-h")) {
      flag = &kFlags[0];
      // "-h=x" and "-hx" both attach "x"; a bare "-h" attaches nothing.
      if (argument.size() > 2) attached = argument.substr(argument[2] == '=' ? 3 : 2);
    }
    // Unknown arguments are gathered instead of ending the loop, so the message can list them
    // together and a later "--help" or "--version" still takes effect: "--bogus --help" prints the
    // help.
    if (flag == nullptr) {
      unknown.push_back(argument);
      continue;
    }
    // Returned at once, so this error comes before any unknown arguments gathered so far.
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
      // Only the removal flag gets here now. A new row in the table without a case of its own
      // would be taken for a request to remove the task.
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
  // The order of these tests decides, not the order on the command line: "--remove-auto-update
  // --scheduled" starts the unattended run and leaves the task in place.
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
    // Pads to column 22 but keeps at least two spaces before the description.
    // "--remove-auto-update" has 20 characters and fills the column exactly; a longer name would
    // push its own description to the right.
    left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
    text += "  " + left + std::string(flag.help) + "\n";
  }
  return text;
}

ArgumentParser build_argument_parser(std::string program_name) { return ArgumentParser(std::move(program_name)); }

int run_updater(const std::vector<std::string>& arguments, CommandLineIo io, const fs::path& directory,
                const UpdateServices& services) {
  const ArgumentParser parser = build_argument_parser(io.program_name);
  const CommandLine command = parser.parse(arguments);
  // Has to come before the switch: a malformed command line carries the setup_window action and
  // would otherwise open the window.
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
          // Flushed so that the result line is out before the warnings go to the other stream.
          io.out.flush();
          for (const std::string& warning : summary.warnings)
            io.err << "warning: " << text::for_terminal(warning) << "\n";
          for (const auto& [user, reason] : summary.failed_users) {
            io.err << "queue failed: " << text::for_terminal(user) << ": "
                   << text::for_terminal(detail::clean_log_message(reason)) << "\n";
          }
          // Status 2 means that the database was updated but at least one user could not be
          // queued; a failed update gives 1.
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
      // Leaves the switch for the window code below, the one action that does not return from
      // inside it.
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
