// Feeds any bytes to the JR East timetable page reader as a weekday and as a holiday page. A
// refusal is JrEastError; anything else (another exception, a crash) is a finding. What it returns
// must be a timetable the payload can carry: ascending, distinct, within the service day, at most
// MAX_DEPARTURES values, with the left-out departures inside the same limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sources/jreast/jreast_timetable.hpp"

namespace {

using namespace kivanto;

void require(bool condition) {
  if (!condition) std::abort();
}

void read_as(std::string_view input, std::string_view url, std::string_view day_type) {
  try {
    const jreast::TimetablePage page =
        jreast::parse_timetable_html(input, url, "東京駅", "山手線", "品川・渋谷方面", day_type);
    require(!page.times.empty());
    require(page.times.size() + static_cast<std::size_t>(page.conditional_count) <=
            static_cast<std::size_t>(kivanto::MAX_DEPARTURES));
    for (std::size_t i = 0; i < page.times.size(); ++i) {
      require(page.times[i] >= 240 && page.times[i] <= 1679);
      if (i > 0) require(page.times[i - 1] < page.times[i]);
    }
    require(page.day_type == day_type);
  } catch (const JrEastError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  read_as(input, "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866040.html", "weekday");
  read_as(input, "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866041.html", "holiday");
  return 0;
}
