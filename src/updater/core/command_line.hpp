#pragma once
// The updater's command line: the options, the usage and help texts, and the one entry that runs
// the chosen action (an update, the unattended run, removing the task, or the setup window).

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/core/update_run.hpp"

namespace kivanto::updater {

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
int run_updater(const std::vector<std::string>& arguments, CommandLineIo io,
                const std::filesystem::path& directory = {}, const UpdateServices& services = {});

}  // namespace kivanto::updater
