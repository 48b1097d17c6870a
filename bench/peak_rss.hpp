#pragma once
// Peak resident memory of one workload, measured in a fresh copy of the benchmark program, so that
// what the benchmark's own set-up holds is not counted. The kernel's high-water mark of the child
// image is read by the child itself: the rusage of a spawned child would also count the pages it
// shared with its parent until exec.
//
//   // at namespace scope, so that a child runs its workload before main:
//   const bool child = kivanto::bench::serve_peak_child([](std::string_view task) { ... });
//   long kib = kivanto::bench::child_peak_kib("decode", {"MY_INPUT=/tmp/x"});

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kivanto::bench {

inline constexpr const char* PEAK_CHILD_TASK = "KIVANTO_BENCH_CHILD_TASK";
inline constexpr const char* PEAK_CHILD_RESULT = "KIVANTO_BENCH_CHILD_RESULT";

// In a child started by child_peak_kib: runs the task, writes the peak (KiB) for the parent and
// exits with 0, or 1 when the workload threw. Elsewhere returns false.
inline bool serve_peak_child(const std::function<void(std::string_view task)>& workload) {
  const char* task = std::getenv(PEAK_CHILD_TASK);
  if (task == nullptr) return false;
  try {
    workload(task);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "child failed: %s\n", error.what());
    std::_Exit(1);
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) std::ofstream(std::getenv(PEAK_CHILD_RESULT)) << std::stol(line.substr(6));
  }
  std::_Exit(0);
}

// Runs `task` in a fresh copy of this program with `environment` ("NAME=value") added; the child's
// peak resident memory in KiB, or -1 when it could not be started or failed.
inline long child_peak_kib(std::string_view task, const std::vector<std::string>& environment = {}) {
  const std::filesystem::path result =
      std::filesystem::temp_directory_path() / ("kivanto_bench_peak_" + std::to_string(getpid()) + ".kib");
  std::vector<std::string> added = environment;
  added.push_back(std::string(PEAK_CHILD_TASK) + "=" + std::string(task));
  added.push_back(std::string(PEAK_CHILD_RESULT) + "=" + result.string());
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (std::string& variable : added) env.push_back(variable.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  long peak = -1;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) std::ifstream(result) >> peak;
  }
  std::error_code ignored;
  std::filesystem::remove(result, ignored);
  return peak;
}

}  // namespace kivanto::bench
