#include "core/atomic_write.hpp"

#include <cerrno>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "core/errors.hpp"

namespace kivanto {

namespace {

// Messages name a path in UTF-8; the narrow string of a Windows path is in the ANSI code page.
std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#if defined(_WIN32)

int errno_of(DWORD error) { return errno_of_windows_error(error); }

[[noreturn]] void fail(DWORD error, const std::filesystem::path& path) {
  throw OsError(errno_of(error), path_text(path));
}

// Replacement the Windows way: handles written through, MoveFileExW with MOVEFILE_WRITE_THROUGH,
// and every path as UTF-16, so Japanese folders work whatever the ANSI code page is. Handles are
// kept in a table and named by their slot, as the interface counts in ints.
class SystemFileOps final : public FileOps {
 public:
  void create_directories(const std::filesystem::path& directory) override {
    if (directory.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      // The library reports a Windows code or an errno value; its portable condition is errno.
      const std::error_condition condition = error.default_error_condition();
      const int number = condition.category() == std::generic_category() ? condition.value() : EIO;
      throw OsError(number, path_text(directory));
    }
  }

  int create_exclusive(const std::filesystem::path& path) override {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail(GetLastError(), path);
    std::lock_guard<std::mutex> guard(mutex_);
    for (std::size_t slot = 0; slot < handles_.size(); ++slot) {
      if (handles_[slot] == nullptr) {
        handles_[slot] = handle;
        return static_cast<int>(slot);
      }
    }
    handles_.push_back(handle);
    return static_cast<int>(handles_.size() - 1);
  }

  void write_all(int slot, std::string_view bytes) override {
    HANDLE handle = at(slot);
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      DWORD written = 0;
      if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) fail(GetLastError(), "write");
      bytes.remove_prefix(written);
    }
  }

  void sync(int slot) override {
    if (!FlushFileBuffers(at(slot))) fail(GetLastError(), "FlushFileBuffers");
  }

  void close(int slot) override {
    HANDLE handle = at(slot);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      handles_[static_cast<std::size_t>(slot)] = nullptr;
    }
    if (!CloseHandle(handle)) fail(GetLastError(), "CloseHandle");
  }

  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      fail(GetLastError(), to);
  }

  // MOVEFILE_WRITE_THROUGH returns only once the rename is on disk; there is no directory handle
  // to flush on Windows.
  void sync_directory(const std::filesystem::path&) override {}

  void remove_quietly(const std::filesystem::path& path) noexcept override { DeleteFileW(path.c_str()); }

 private:
  HANDLE at(int slot) {
    std::lock_guard<std::mutex> guard(mutex_);
    return handles_.at(static_cast<std::size_t>(slot));
  }

  std::mutex mutex_;
  std::vector<HANDLE> handles_;
};

#else

class SystemFileOps final : public FileOps {
 public:
  void create_directories(const std::filesystem::path& directory) override {
    if (directory.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw OsError(error.value(), directory.string());
  }

  int create_exclusive(const std::filesystem::path& path) override {
    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0) throw OsError(errno, path.string());
    // Held until the handle closes: it tells this live temporary from a dead writer's leftover.
    (void)::flock(handle, LOCK_EX | LOCK_NB);
    return handle;
  }

  void write_all(int handle, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(handle, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw OsError(errno, "write");
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void sync(int handle) override {
    if (::fsync(handle) != 0) throw OsError(errno, "fsync");
  }

  void close(int handle) override {
    if (::close(handle) != 0 && errno != EINTR) throw OsError(errno, "close");
  }

  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw OsError(errno, to.string());
  }

  void sync_directory(const std::filesystem::path& directory) override {
    const int handle = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) throw OsError(errno, directory.string());
    const int result = ::fsync(handle);
    const int error = errno;
    ::close(handle);
    // Some file systems cannot sync a directory at all; the rename is then as durable as they allow.
    if (result != 0 && error != EINVAL && error != ENOTSUP) throw OsError(error, directory.string());
  }

  void remove_quietly(const std::filesystem::path& path) noexcept override { ::unlink(path.c_str()); }
};

#endif

constexpr std::size_t RANDOM_PART_LENGTH = 12;

std::string random_part() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string part(RANDOM_PART_LENGTH, '0');
  std::uniform_int_distribution<int> pick(0, 35);
  for (char& c : part) c = kDigits[pick(generator)];
  return part;
}

// "<name>.<random part>.tmp" of this destination's writes.
bool is_temporary_of(const std::string& candidate, const std::string& name) {
  const std::size_t length = name.size() + 1 + RANDOM_PART_LENGTH + 4;
  if (candidate.size() != length || !candidate.starts_with(name + ".") || !candidate.ends_with(".tmp")) return false;
  for (std::size_t i = name.size() + 1; i < name.size() + 1 + RANDOM_PART_LENGTH; ++i) {
    const char c = candidate[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

#if defined(_WIN32)

// No signals end a Windows program between the calls of a write; a console's Ctrl+C ends it at
// once, and a leftover temporary file is only ever beside its target, named to be recognisable.
class InterruptionGuard {
 public:
  void arm(const std::filesystem::path&) {}
  void disarm() {}
};

#else

// --- Interruptions between creating the temporary file and the rename ---------------------------
//
// A SIGINT, SIGTERM or SIGHUP that would end the process (default disposition) deletes every
// temporary file still being written, then ends the process as the signal would have. Signals the
// program ignores or handles itself are left to it: they do not end the process here, so the write
// finishes or fails as usual and cleans up after itself. Everything the handler touches is
// async-signal-safe: lock-free atomics, fixed buffers, unlink, sigaction, raise.

constexpr std::array<int, 3> kInterruptions{SIGINT, SIGTERM, SIGHUP};
// Writes in progress at once (threads of the updater, say); beyond this a write goes unguarded.
constexpr std::size_t kSlots = 16;

enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };
std::array<std::atomic<int>, kSlots> slot_state{};
std::array<std::array<char, PATH_MAX>, kSlots> slot_path{};
static_assert(std::atomic<int>::is_always_lock_free);

std::mutex handlers_mutex;
int guards_alive = 0;
std::array<struct sigaction, kInterruptions.size()> previous_actions{};
std::array<bool, kInterruptions.size()> handler_installed{};

extern "C" void remove_temporaries_and_end(int signal_number) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slot_state[i].load() == kArmed) ::unlink(slot_path[i].data());
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  // Delivered with its default effect as soon as this handler returns and unblocks it.
  ::raise(signal_number);
}

void install_handlers() {
  const std::lock_guard lock(handlers_mutex);
  if (guards_alive++ > 0) return;
  for (std::size_t i = 0; i < kInterruptions.size(); ++i) {
    handler_installed[i] = false;
    if (::sigaction(kInterruptions[i], nullptr, &previous_actions[i]) != 0) continue;
    const bool ends_process =
        (previous_actions[i].sa_flags & SA_SIGINFO) == 0 && previous_actions[i].sa_handler == SIG_DFL;
    if (!ends_process) continue;
    struct sigaction action {};
    action.sa_handler = &remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    for (const int other : kInterruptions) sigaddset(&action.sa_mask, other);
    handler_installed[i] = ::sigaction(kInterruptions[i], &action, nullptr) == 0;
  }
}

void restore_handlers() {
  const std::lock_guard lock(handlers_mutex);
  if (--guards_alive > 0) return;
  for (std::size_t i = 0; i < kInterruptions.size(); ++i) {
    if (!handler_installed[i]) continue;
    struct sigaction current {};
    // Someone who replaced our handler meanwhile keeps theirs.
    if (::sigaction(kInterruptions[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == &remove_temporaries_and_end) {
      ::sigaction(kInterruptions[i], &previous_actions[i], nullptr);
    }
    handler_installed[i] = false;
  }
}

// Holds one temporary path for the handler from before the file exists until the rename.
class InterruptionGuard {
 public:
  InterruptionGuard() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (slot_state[i].compare_exchange_strong(expected, kFilling)) {
        slot_ = static_cast<int>(i);
        break;
      }
    }
    install_handlers();
  }
  ~InterruptionGuard() {
    disarm();
    if (slot_ >= 0) slot_state[static_cast<std::size_t>(slot_)].store(kFree);
    restore_handlers();
  }
  InterruptionGuard(const InterruptionGuard&) = delete;
  InterruptionGuard& operator=(const InterruptionGuard&) = delete;

  // Set before the file is created, so that no moment exists when it is on disk but unknown here.
  void arm(const std::filesystem::path& temporary) {
    if (slot_ < 0) return;
    const auto index = static_cast<std::size_t>(slot_);
    slot_state[index].store(kFilling);
    const std::string& text = temporary.native();
    if (text.size() >= PATH_MAX) return;  // cannot be named to the handler; left unguarded
    std::memcpy(slot_path[index].data(), text.c_str(), text.size() + 1);
    slot_state[index].store(kArmed);
  }
  // After the rename the temporary name no longer exists (and must not be deleted if reused).
  void disarm() {
    if (slot_ >= 0) slot_state[static_cast<std::size_t>(slot_)].store(kFilling);
  }

 private:
  int slot_ = -1;
};

#endif

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

std::filesystem::path atomic_write(const std::filesystem::path& destination, std::string_view bytes, FileOps& ops) {
  const std::filesystem::path directory = destination.parent_path();
  const auto fail = [&](const OsError& error) {
    return KivantoUpdateError("cannot write " + path_text(destination) + ": " + error.description());
  };

  try {
    ops.create_directories(directory);
  } catch (const OsError& error) {
    throw fail(error);
  }

  InterruptionGuard interruption;
  std::filesystem::path temporary;
  int handle = -1;
  // A clash with a leftover of another writer is possible but unlikely; try a few names.
  for (int attempt = 0;; ++attempt) {
    temporary = destination;
    temporary += "." + random_part() + ".tmp";
    interruption.arm(temporary);
    try {
      handle = ops.create_exclusive(temporary);
      break;
    } catch (const OsError& error) {
      interruption.disarm();  // the name belongs to someone else, or to nobody
      if (error.error_number() != EEXIST || attempt >= 16) throw fail(error);
    }
  }

  bool renamed = false;
  try {
    try {
      ops.write_all(handle, bytes);
      ops.sync(handle);
    } catch (...) {
      const int open_handle = handle;
      handle = -1;
      try {
        ops.close(open_handle);
      } catch (const OsError&) {
        // The first failure is the one worth reporting.
      }
      throw;
    }
    const int open_handle = handle;
    handle = -1;
    ops.close(open_handle);
    ops.rename(temporary, destination);
    renamed = true;
    interruption.disarm();
    ops.sync_directory(directory);
  } catch (const OsError& error) {
    if (!renamed) ops.remove_quietly(temporary);
    throw fail(error);
  } catch (...) {
    if (!renamed) ops.remove_quietly(temporary);
    throw;
  }
  remove_stale_temporaries(destination);
  return destination;
}

void remove_stale_temporaries(const std::filesystem::path& destination) {
  const std::filesystem::path directory = destination.parent_path().empty() ? "." : destination.parent_path();
  const std::string name = path_text(destination.filename());
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string candidate = path_text(entry.path().filename());
    if (!is_temporary_of(candidate, name)) continue;
#if defined(_WIN32)
    // A writer still at work has its temporary open without delete sharing, so the deletion fails
    // for it and succeeds only for a dead writer's leftover.
    DeleteFileW(entry.path().c_str());
#else
    // A writer that is still at work holds the lock on its file; only a dead one's is taken.
    const int handle = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (handle < 0) continue;
    struct stat info {};
    if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && ::flock(handle, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(entry.path().c_str());
    }
    ::close(handle);
#endif
  }
}

}  // namespace kivanto
