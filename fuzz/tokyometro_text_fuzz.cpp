// Feeds any bytes to the Tokyo Metro timetable text grammar as if a PDF had yielded them. Every
// input is either refused with a TokyoMetroError or gives a timetable that keeps the grammar's
// promises: one or two directions, A before B, departures strictly ascending within 05:00..24:59.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"

namespace {

void check_list(const kivanto::DepartureList& list) {
  if (list.empty() || list.size() > static_cast<std::size_t>(kivanto::MAX_DEPARTURES)) std::abort();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] < 300 || list[i] > 1499) std::abort();
    if (i > 0 && list[i] <= list[i - 1]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool branch = size > 0 && (data[0] & 1U) != 0;
  const char* url = branch ? "https://www.tokyometro.jp/station/timetable/pdf/202503/Mb03.pdf"
                           : "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf";
  try {
    const kivanto::tokyometro::TimetablePdf pdf = kivanto::tokyometro::parse_extracted_text(text, url);
    if (pdf.directions.empty() || pdf.directions.size() > 2) std::abort();
    if (pdf.directions.size() == 2 && (pdf.directions[0].direction != "A" || pdf.directions[1].direction != "B")) {
      std::abort();
    }
    for (const auto& direction : pdf.directions) {
      check_list(direction.weekday);
      check_list(direction.holiday);
    }
    if (pdf.revision > pdf.source_revision) std::abort();
  } catch (const kivanto::TokyoMetroError&) {
  }
  return 0;
}
