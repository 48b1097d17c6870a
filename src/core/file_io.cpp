#include "core/file_io.hpp"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/errors.hpp"

namespace kivanto {

namespace {

#if defined(_WIN32)
// The C runtime's descriptors, opened from the UTF-16 path so that no name goes through the ANSI
// code page. A Windows file cannot be a FIFO that blocks its opener, and descriptors are never
// inherited by a child (_O_NOINHERIT).
int open_for_reading(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
using FileStatus = struct _stat64;
int status_of(int fd, FileStatus& info) { return ::_fstat64(fd, &info); }
int read_some(int fd, char* buffer, std::size_t size) {
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
bool seek_to(int fd, std::size_t offset) { return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0; }
void close_file(int fd) { ::_close(fd); }
#else
int open_for_reading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}
using FileStatus = struct stat;
int status_of(int fd, FileStatus& info) { return ::fstat(fd, &info); }
ssize_t read_some(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }
bool seek_to(int fd, std::size_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }
void close_file(int fd) { ::close(fd); }
#endif

// Messages name a path in UTF-8; the narrow string of a Windows path is in the ANSI code page.
std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) close_file(fd_);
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
    const auto count = read_some(file.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path_text(path));
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// Opens without blocking (a FIFO without a writer would wait forever) and refuses what is not a
// regular file before reading anything.
OpenFile open_regular(const std::filesystem::path& path) {
  FileHandle file(open_for_reading(path));
  if (file.get() < 0) throw OsError(errno, path_text(path));
  FileStatus info{};
  if (status_of(file.get(), info) != 0) throw OsError(errno, path_text(path));
  if (S_ISDIR(info.st_mode)) throw OsError(EISDIR, path_text(path));
  if (!S_ISREG(info.st_mode)) throw OsError(EINVAL, NOT_A_REGULAR_FILE, path_text(path));
  return {std::move(file), info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0};
}

}  // namespace

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const OpenFile file = open_regular(path);
  const auto too_large = [&] {
    return OsError(EFBIG, LARGER_THAN + std::to_string(max_bytes) + " bytes", path_text(path));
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
    if (!seek_to(file.handle.get(), file.size - limit)) {
      throw OsError(errno, path_text(path));
    }
    tail.whole = false;
  }
  // Bytes appended since fstat are left for the next read.
  tail.bytes = read_up_to(file.handle, path, limit, std::min(file.size, limit));
  return tail;
}

}  // namespace kivanto
