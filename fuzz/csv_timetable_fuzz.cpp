// The CSV timetable file on arbitrary bytes: only ValidationError may come out, and an accepted
// file gives a CSV route whose three lists are ascending, distinct departures of the service day.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "core/payload.hpp"
#include "fuzz_support.hpp"
#include "sources/csv/csv_timetable.hpp"

namespace {

void check_list(const kivanto::DepartureList& list) {
  using kivanto::fuzzing::require;
  require(list.size() <= static_cast<std::size_t>(kivanto::MAX_DEPARTURES), "list longer than the payload carries");
  for (std::size_t i = 0; i < list.size(); ++i) {
    require(list[i] >= 0 && list[i] <= 1799, "departure outside the service day");
    require(i == 0 || list[i - 1] < list[i], "departures not strictly ascending");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivanto::RouteConfig route;
  route.provider = kivanto::Provider::csv;
  route.mode = kivanto::Mode::bus;
  route.operator_name = "o";
  route.line = "l";
  route.station = "s";
  route.direction = "d";
  route.source = "csv";
  route.path = kivanto::fuzzing::scratch_file("timetable.csv", bytes);
  try {
    const kivanto::RouteData data = kivanto::read_route_csv(route);
    kivanto::fuzzing::require(data.provider_mask == kivanto::PROVIDER_CSV, "provider");
    check_list(data.weekday);
    check_list(data.saturday);
    check_list(data.holiday);
  } catch (const kivanto::ValidationError&) {
  }
  return 0;
}
