// Feeds any bytes to the JR East station page reader. A refusal is JrEastError; anything else is a
// finding. Rows it returns must be usable as they are: at most MAX_ROUTES, texts non-empty, each
// line and direction once, and a weekday/holiday pair of this station's canonical timetables.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "sources/jreast/jreast_pages.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string page_url = "https://timetables.jreast.co.jp/timetable/list0866.html";
  try {
    const std::vector<jreast::RouteEntry> routes = jreast::parse_station_page_html(input, page_url);
    require(!routes.empty() && routes.size() <= jreast::MAX_STATION_PAGE_ROUTES);
    std::set<std::pair<std::string, std::string>> seen;
    for (const jreast::RouteEntry& route : routes) {
      require(!route.station.empty() && !route.line.empty() && !route.direction.empty());
      require(seen.emplace(route.line, route.direction).second);
      require(route.station_page_url == page_url);
      require(jreast::validate_timetable_url(route.weekday_url, page_url) == route.weekday_url);
      require(jreast::validate_timetable_url(route.holiday_url, page_url) == route.holiday_url);
      require(route.weekday_url.substr(0, route.weekday_url.size() - 6) ==
              route.holiday_url.substr(0, route.holiday_url.size() - 6));
    }
  } catch (const JrEastError&) {
  }
  return 0;
}
