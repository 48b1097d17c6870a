// Feeds any bytes to the JR East station search reader. A refusal is JrEastError; anything else is
// a finding. Stations it returns must be distinct canonical station pages, at most MAX_STATIONS,
// each with a name, a prefecture and distinct lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "sources/jreast/jreast_pages.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const std::vector<jreast::StationEntry> stations = jreast::parse_station_search_html(
        input, "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=%E6%9D%B1%E4%BA%AC");
    require(stations.size() <= jreast::MAX_STATIONS);
    std::set<std::string> pages;
    for (const jreast::StationEntry& station : stations) {
      require(!station.name.empty() && !station.prefecture.empty() && !station.lines.empty());
      require(std::set<std::string>(station.lines.begin(), station.lines.end()).size() == station.lines.size());
      require(jreast::validate_station_page_url(station.page_url) == station.page_url);
      require(pages.insert(station.page_url).second);
    }
  } catch (const JrEastError&) {
  }
  return 0;
}
