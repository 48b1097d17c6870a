#pragma once
// Runs a built program as a child process, the way a user or a script would: its own working
// folder and environment, standard output and error captured whole, and a hard time bound so that
// a hanging child fails the test instead of stalling the suite.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivanto::testing {

struct ProcessResult {
  int exit_code = -1;      // the exit status; -1 when the child did not exit normally
  int signal = 0;          // the signal that ended it, 0 when it exited
  bool timed_out = false;  // killed after the time bound
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::filesystem::path working_directory;  // empty: the test program's own
  // Variables set (or replaced) on top of the test program's environment; std::nullopt removes one.
  std::map<std::string, std::optional<std::string>> environment;
  std::chrono::milliseconds timeout{60000};
  // Runs the child as the unprivileged user "nobody" when the test runs as root, so that folder
  // permissions bind it (drop_root_privileges in test_support.hpp). The program and every file it
  // reads must then be readable by that user.
  bool unprivileged = false;
};

// arguments[0] is the program path. Throws std::runtime_error when the child cannot be started.
ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

}  // namespace kivanto::testing
