// Feeds any bytes through the whole Tokyo Metro PDF path: the byte checks, qpdf's strict judgement
// and its reckoning of the content streams' work, poppler's page count and words, and the
// grammar. Every input must end as a timetable or as a TokyoMetroError; nothing else may escape.
// Inputs are bounded to 512 KiB (run with -max_len=524288 or less) so that each run stays short;
// the 8 MiB ceiling is the benchmark's.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 524288) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  try {
    (void)kivanto::tokyometro::parse_timetable_pdf(raw,
                                                   "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf");
  } catch (const kivanto::TokyoMetroError&) {
  }
  return 0;
}
