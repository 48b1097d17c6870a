#include "network/page_cache.hpp"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <array>

#include <openssl/evp.h>

#include "core/atomic_write.hpp"
#include "core/file_io.hpp"

namespace kivanto {

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0x0F]);
  }
  return out;
}

PageCache::PageCache(std::filesystem::path directory, std::chrono::seconds max_age, std::string suffix, WallClock clock)
    : directory_(std::move(directory)), max_age_(max_age), suffix_(std::move(suffix)), clock_(std::move(clock)) {}

std::filesystem::path PageCache::file_for(std::string_view key) const {
  return directory_ / (sha256_hex(key) + suffix_);
}

namespace {

#if defined(_WIN32)
// The modification time of a regular file; the C runtime's stat of a UTF-16 path.
std::optional<std::chrono::system_clock::time_point> regular_file_modified(const std::filesystem::path& path) {
  struct _stat64 status {};
  if (::_wstat64(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(status.st_mtime);
}
#else
std::optional<std::chrono::system_clock::time_point> regular_file_modified(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}
#endif

}  // namespace

std::optional<std::int64_t> PageCache::age_seconds(std::string_view key) const {
  try {
    const auto modified = regular_file_modified(file_for(key));
    if (!modified) return std::nullopt;
    return std::chrono::floor<std::chrono::seconds>(clock_() - *modified).count();
  } catch (...) {
    return std::nullopt;
  }
}

bool PageCache::is_fresh(std::string_view key) const {
  const auto age = age_seconds(key);
  return age && *age >= 0 && *age <= max_age_.count();
}

std::optional<std::string> PageCache::read_fresh(std::string_view key, std::size_t max_bytes) const {
  if (!is_fresh(key)) return std::nullopt;
  return read_any(key, max_bytes);
}

std::optional<std::string> PageCache::read_any(std::string_view key, std::size_t max_bytes) const {
  // The shared bounded reader refuses a FIFO or device (without blocking), a file over the bound
  // and one that grew past it while being read: each is simply no usable entry.
  try {
    return read_file(file_for(key), max_bytes);
  } catch (...) {
    return std::nullopt;
  }
}

bool PageCache::store(std::string_view key, std::string_view bytes) const noexcept {
  try {
    atomic_write(file_for(key), bytes);
    return true;
  } catch (...) {
    return false;
  }
}

void PageCache::remove(std::string_view key) const noexcept {
  try {
    std::error_code ignored;
    std::filesystem::remove(file_for(key), ignored);
  } catch (...) {
  }
}

}  // namespace kivanto
