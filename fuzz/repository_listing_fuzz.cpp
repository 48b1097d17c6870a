// The repository listing on arbitrary bytes: only the builder's own error kinds may escape, and
// the chosen resources are one per feed, valid on the day and openly licensed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

#include "core/errors.hpp"
#include "sources/gtfs_repository/gtfs_repository.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::chrono::year_month_day day{std::chrono::year(2025), std::chrono::May, std::chrono::day(10)};
  try {
    const auto feeds = repository::detail::select_repository_feeds(decode_json(input, "fuzz"), day, 13);
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& feed : feeds) {
      if (!seen.emplace(feed.organization_id, feed.feed_id).second) std::abort();
      if (feed.license_id != "CC BY 4.0" && feed.license_id != "CC0 1.0") std::abort();
      if (std::chrono::sys_days(feed.valid_from) > std::chrono::sys_days(day) ||
          std::chrono::sys_days(feed.valid_to) < std::chrono::sys_days(day)) {
        std::abort();
      }
    }
  } catch (const KivantoUpdateError&) {
  }
  return 0;
}
