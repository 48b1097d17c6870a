// The updater's services on Linux and the other POSIX systems: the desktop's Secret Service for
// the token, an advisory file lock, and posix_spawn for child processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "updater/platform/platform.hpp"
#include "updater/platform/secret_service.hpp"
#include "core/utf8_replace.hpp"

extern char** environ;

namespace kivanto::updater {
namespace {

class FileLock final : public HeldLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }  // closing the only descriptor releases the flock

 private:
  int fd_;
};

// Closes a descriptor pair on every exit path.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int which) {
    if (fds[which] >= 0) ::close(fds[which]);
    fds[which] = -1;
  }
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  posix_spawn_file_actions_t actions;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class PosixPlatform final : public Platform {
 public:
  std::string name() const override {
#if defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
  }

  ProcessEnvironment environment() const override {
    ProcessEnvironment variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals == std::string_view::npos || equals == 0) continue;
      variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
  }

  void set_environment(const std::string& variable, const std::string& value) override {
    if (::setenv(variable.c_str(), value.c_str(), 1) != 0) throw OsError(errno, variable);
  }

  CredentialStatus write_credential(std::string_view, std::string_view, std::string_view) override {
    return CredentialStatus::of_system_code(ERROR_NOT_SUPPORTED_CODE);
  }
  CredentialRead read_credential(std::string_view) override {
    return {CredentialStatus::of_system_code(ERROR_NOT_SUPPORTED_CODE), {}};
  }

  void store_secret(std::string_view schema, std::string_view account, std::string_view secret) override {
    secret_service::store(schema, account, "KivantoTokyo ODPT token", secret);
  }
  std::optional<std::string> lookup_secret(std::string_view schema, std::string_view account) override {
    return secret_service::lookup(schema, account);
  }

  LockOutcome try_update_lock(const std::filesystem::path& state_directory, std::unique_ptr<HeldLock>& lock) override {
    const std::filesystem::path path = state_directory / "update.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LockOutcome::not_created;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      return busy ? LockOutcome::held : LockOutcome::not_created;
    }
    lock = std::make_unique<FileLock>(fd);
    return LockOutcome::acquired;
  }

  ProcessResult run_process(const std::vector<std::string>& command, std::chrono::seconds time_limit) override {
    if (command.empty()) throw ProcessStartError("empty command line");
    Pipe out_pipe, err_pipe;
    if (::pipe2(out_pipe.fds, O_CLOEXEC) != 0 || ::pipe2(err_pipe.fds, O_CLOEXEC) != 0)
      throw ProcessStartError(std::strerror(errno));
    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe.fds[1], 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe.fds[1], 2);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool search = command[0].find('/') == std::string::npos;
    const int started = search ? ::posix_spawnp(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ)
                               : ::posix_spawn(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ);
    if (started != 0) throw ProcessStartError(command[0] + ": " + std::strerror(started));
    out_pipe.close_end(1);
    err_pipe.close_end(1);

    // Both pipes are drained together so that a child filling one of them never blocks.
    std::array<std::string, 2> captured;
    std::array<int, 2> fds = {out_pipe.fds[0], err_pipe.fds[0]};
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    bool timed_out = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
      std::array<pollfd, 2> polled{};
      for (int k = 0; k < 2; ++k) polled[k] = {fds[k], POLLIN, 0};
      int wait_ms = -1;
      if (time_limit.count() > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          timed_out = true;
          break;
        }
        wait_ms = static_cast<int>(std::min<long long>(left.count(), 60000));
      }
      const int ready = ::poll(polled.data(), 2, wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int k = 0; k < 2; ++k) {
        if (fds[k] < 0 || (polled[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[16384];
        const ssize_t got = ::read(fds[k], buffer, sizeof buffer);
        if (got > 0) {
          captured[k].append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          fds[k] = -1;  // the Pipe closes it
        }
      }
    }
    if (timed_out) {
      ::kill(pid, SIGKILL);
      wait_for(pid);
      throw ProcessTimeoutError(command[0] + " did not finish within " + std::to_string(time_limit.count()) + " s");
    }
    ProcessResult result;
    result.exit_status = wait_for(pid);
    result.out = text::utf8_with_replacement(captured[0]);
    result.err = text::utf8_with_replacement(captured[1]);
    return result;
  }

  std::filesystem::path executable_path() const override {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
  }

  FileOps& file_ops() override { return system_file_ops(); }
};

}  // namespace

Platform& system_platform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace kivanto::updater
