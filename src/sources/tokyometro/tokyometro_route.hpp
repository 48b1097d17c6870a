#pragma once
// Tokyo Metro routes: which printable-timetable edition is valid on a date (asked of the edition
// service), the station's PDF of that edition, and the configured direction as a RouteData. Both
// lookups keep their last good response on disk: fresh for 24 hours, and a fallback at any age
// when the network or the new data fails. When the current edition cannot be determined or
// fetched, a route falls back to the edition stored in its configuration and says so in a warning.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "sources/tokyometro/tokyometro_addresses.hpp"
#include "core/config.hpp"
#include "core/hosts.hpp"
#include "core/page_memo.hpp"
#include "core/payload.hpp"
#include "network/page_cache.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"

namespace kivanto {

class HttpTransport;

inline constexpr std::size_t TOKYOMETRO_PERIODS_MAX_BYTES = 262144;
inline constexpr std::int64_t TOKYOMETRO_CACHE_MAX_AGE_SECONDS = 86400;

// One printable-timetable edition and the dates it is valid on (inclusive).
struct TokyoMetroPdfPeriod {
  std::string revision;  // YYYYMM
  std::chrono::year_month_day valid_from;
  std::chrono::year_month_day valid_to;

  friend bool operator==(const TokyoMetroPdfPeriod&, const TokyoMetroPdfPeriod&) = default;
};

// TOKYOMETRO_PDF_PERIODS_BASE?filters[startDate][$lte]=<noon>&filters[endDate][$gte]=<noon>, both
// form-encoded, noon being 12:00:00+09:00 of the date. ValidationError "Tokyo Metro target date
// must be a date" for an invalid date.
std::string build_tokyometro_pdf_periods_url(std::chrono::year_month_day target_date);

// The edition valid on the date according to a response (every record is validated).
TokyoMetroPdfPeriod parse_tokyometro_pdf_period(std::string_view raw, std::chrono::year_month_day target_date);

// The edition valid on the date through the "tokyometro_public/periods" cache below cache_root.
// With `pages`, an answer another route of the build already used is read from there.
TokyoMetroPdfPeriod resolve_tokyometro_pdf_period(std::chrono::year_month_day target_date,
                                                  const std::filesystem::path& cache_root, HttpTransport& transport,
                                                  int timeout = DEFAULT_TIMEOUT,
                                                  const WallClock& clock = system_wall_clock(),
                                                  PageMemo* pages = nullptr);

// The parsed PDF of an official address through the "tokyometro_public/pdf" cache (and `pages`).
tokyometro::TimetablePdf fetch_tokyometro_pdf_document(std::string_view url, const std::filesystem::path& cache_root,
                                                       HttpTransport& transport, int timeout = DEFAULT_TIMEOUT,
                                                       const WallClock& clock = system_wall_clock(),
                                                       PageMemo* pages = nullptr);

// The picker's preview of a station's current edition.
std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> preview_tokyometro_timetable(
    std::string_view numbering, const std::filesystem::path& cache_root, std::chrono::year_month_day reference_date,
    HttpTransport& transport, int timeout = DEFAULT_TIMEOUT, const WallClock& clock = system_wall_clock());

// One configured route; `reference_date` is the run's Tokyo date. With `pages`, the edition answer
// and the PDFs are read once per build, however many routes need them.
RouteData fetch_tokyometro_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                                 std::chrono::year_month_day reference_date,
                                 const WallClock& clock = system_wall_clock(), PageMemo* pages = nullptr);

namespace tokyometro::detail {

// The canonical address, code and revision of a PDF address (TokyoMetroError when invalid).
tokyometro::PdfUrlParts tokyometro_pdf_url_parts(std::string_view url);

// cache_root / "tokyometro_public" / category / (sha256 of key + suffix).
std::filesystem::path tokyometro_cache_file(const std::filesystem::path& cache_root, std::string_view category,
                                            std::string_view key, std::string_view suffix);

}  // namespace tokyometro::detail
}  // namespace kivanto
