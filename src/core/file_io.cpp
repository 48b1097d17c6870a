#include "core/file_io.hpp"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.hpp"

namespace kivanto {

namespace {

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct OpenFile {
  FileHandle handle;
  std::size_t size;  // as fstat reported it
};

// Reads up to `limit` bytes; `size_hint` is the file's size as fstat saw it.
std::string read_up_to(const FileHandle& file, const std::filesystem::path& path, std::size_t limit,
                       std::size_t size_hint) {
  std::string bytes;
  bytes.reserve(std::min(limit, size_hint));
  char buffer[65536];
  while (bytes.size() < limit) {
    const ssize_t count = ::read(file.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path.string());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// Opens without blocking (a FIFO without a writer would wait forever) and refuses what is not a
// regular file before reading anything.
OpenFile open_regular(const std::filesystem::path& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) throw OsError(errno, path.string());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw OsError(errno, path.string());
  if (S_ISDIR(info.st_mode)) throw OsError(EISDIR, path.string());
  if (!S_ISREG(info.st_mode)) throw OsError(EINVAL, NOT_A_REGULAR_FILE, path.string());
  return {std::move(file), info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0};
}

}  // namespace

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const OpenFile file = open_regular(path);
  const auto too_large = [&] {
    return OsError(EFBIG, LARGER_THAN + std::to_string(max_bytes) + " bytes", path.string());
  };
  if (file.size > max_bytes) throw too_large();
  // One byte past the bound tells a file that grew (or a size the system did not report, as in
  // /proc) from one that fits exactly.
  const std::size_t limit = max_bytes < static_cast<std::size_t>(-1) ? max_bytes + 1 : max_bytes;
  std::string bytes = read_up_to(file.handle, path, limit, file.size);
  if (bytes.size() > max_bytes) throw too_large();
  return bytes;
}

std::string read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  const OpenFile file = open_regular(path);
  return read_up_to(file.handle, path, limit, file.size);
}

FileTail read_file_tail(const std::filesystem::path& path, std::size_t limit) {
  const OpenFile file = open_regular(path);
  FileTail tail;
  if (file.size > limit) {
    if (::lseek(file.handle.get(), static_cast<off_t>(file.size - limit), SEEK_SET) < 0) {
      throw OsError(errno, path.string());
    }
    tail.whole = false;
  }
  // Bytes appended since fstat are left for the next read.
  tail.bytes = read_up_to(file.handle, path, limit, std::min(file.size, limit));
  return tail;
}

}  // namespace kivanto
