#pragma once
// The disk cache that keeps the web sources' traffic sparse: one file per address, named by the
// SHA-256 digest of the address, holding the bytes exactly as received. Freshness comes from the
// file's modification time, so the cache survives between runs without an index that could drift
// from the files. Every source keeps its own folder below the holiday cache's folder.
//
//   PageCache cache(base / "jreast_html", std::chrono::hours(6), ".html");
//   if (auto page = cache.read_fresh(url, MAX_PAGE_BYTES)) return *page;
//   std::string bytes = transport.get_bytes(url, timeout);
//   cache.store(url, bytes);  // a failure to store is only a lost cache entry

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivanto {

// The wall clock a cache judges ages with; tests inject a fixed or moving one.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

WallClock system_wall_clock();

// Lower-case hexadecimal SHA-256 digest of the bytes.
std::string sha256_hex(std::string_view bytes);

class PageCache {
 public:
  PageCache(std::filesystem::path directory, std::chrono::seconds max_age, std::string suffix,
            WallClock clock = system_wall_clock());

  const std::filesystem::path& directory() const { return directory_; }

  // directory / (sha256_hex(key) + suffix).
  std::filesystem::path file_for(std::string_view key) const;

  // Seconds from the file's modification time to now; absent when the file cannot be examined.
  // Negative when the modification time lies in the future.
  std::optional<std::int64_t> age_seconds(std::string_view key) const;

  // Whether the age lies from 0 to the maximum age inclusive (a future time is stale).
  bool is_fresh(std::string_view key) const;

  // The bytes of a fresh entry; absent when the entry is missing, stale, not a regular file,
  // larger than max_bytes or unreadable.
  std::optional<std::string> read_fresh(std::string_view key, std::size_t max_bytes) const;

  // The bytes of an entry whatever its age (a fallback when the network fails); absent as above
  // except for the age.
  std::optional<std::string> read_any(std::string_view key, std::size_t max_bytes) const;

  // Replaces the entry atomically, creating the folder; false when that failed. A cache that
  // cannot be written costs traffic, never a build, so callers ignore the result.
  bool store(std::string_view key, std::string_view bytes) const noexcept;

  // Deletes the entry; a missing or undeletable file is ignored.
  void remove(std::string_view key) const noexcept;

 private:
  std::filesystem::path directory_;
  std::chrono::seconds max_age_;
  std::string suffix_;
  WallClock clock_;
};

}  // namespace kivanto
