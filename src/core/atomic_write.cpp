#include "core/atomic_write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.hpp"

namespace kivanto {

namespace {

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

std::string random_part() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string part(12, '0');
  std::uniform_int_distribution<int> pick(0, 35);
  for (char& c : part) c = kDigits[pick(generator)];
  return part;
}

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

std::filesystem::path atomic_write(const std::filesystem::path& destination, std::string_view bytes,
                                   FileOps& ops) {
  const std::filesystem::path directory = destination.parent_path();
  const auto fail = [&](const OsError& error) {
    return KivantoUpdateError("cannot write " + destination.string() + ": " + error.description());
  };

  try {
    ops.create_directories(directory);
  } catch (const OsError& error) {
    throw fail(error);
  }

  std::filesystem::path temporary;
  int handle = -1;
  // A clash with a leftover of another writer is possible but unlikely; try a few names.
  for (int attempt = 0;; ++attempt) {
    temporary = directory / (destination.filename().string() + "." + random_part() + ".tmp");
    try {
      handle = ops.create_exclusive(temporary);
      break;
    } catch (const OsError& error) {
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
    ops.sync_directory(directory);
  } catch (const OsError& error) {
    if (!renamed) ops.remove_quietly(temporary);
    throw fail(error);
  } catch (...) {
    if (!renamed) ops.remove_quietly(temporary);
    throw;
  }
  return destination;
}

}  // namespace kivanto
