#include "core/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.hpp"

namespace kivanto {

namespace {
constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
}

std::string read_file(const std::filesystem::path& path) { return read_file_prefix(path, kUnlimited); }

std::string read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OsError(errno, path.string());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw OsError(error, path.string());
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw OsError(EISDIR, path.string());
  }
  std::string bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(std::min(limit, static_cast<std::size_t>(info.st_size)));
  }
  char buffer[65536];
  while (bytes.size() < limit) {
    const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw OsError(error, path.string());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

}  // namespace kivanto
