#pragma once
// Tokyo Metro's address rules: station numbering codes, timetable revisions and the station PDF
// addresses this source reads, each accepted only in the exact shape the adapter fetches and
// returned in one canonical form. Nothing here touches the network.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/hosts.hpp"
#include "core/url.hpp"

namespace kivanto {

inline constexpr std::string_view TOKYOMETRO_PDF_PERIODS_BASE =
    "https://api.tokyometro.jp/api/tokyo-metro-pdf-timetable-periods";
static_assert(TOKYOMETRO_PDF_PERIODS_BASE.substr(8, hosts::TOKYOMETRO_EDITIONS.size()) == hosts::TOKYOMETRO_EDITIONS);

namespace tokyometro {

inline constexpr std::string_view ORIGIN = "https://www.tokyometro.jp";
static_assert(ORIGIN.substr(8) == hosts::TOKYOMETRO_SITE);

// A station numbering code (G01, Mb03), returned unchanged; case-sensitive.
std::string validate_numbering(std::string_view value);

// A station code as a person types it, in the form validate_numbering checks: surrounding white
// space dropped, full-width letters, digits and hyphens made ASCII, the line letters upper case
// ("mb" becomes "Mb"), and one hyphen between the letters and the digits dropped, as station
// signs write it (M-16). Whatever else the text holds is kept for the check to refuse. Both the
// command line and the setup window read typed codes through this.
std::string normalize_typed_numbering(std::string_view typed);

// A timetable revision YYYYMM with the year in 2000..2099, returned unchanged.
std::string validate_revision(std::string_view value);

// ORIGIN + "/station/timetable/pdf/" + revision + "/" + numbering + ".pdf"; the revision is
// checked before the code.
std::string build_pdf_url(std::string_view revision, std::string_view numbering);

// The canonical address of an official station PDF, optionally pinned to a code and a revision.
std::string validate_pdf_url(std::string_view value, std::optional<std::string_view> expected_numbering = std::nullopt,
                             std::optional<std::string_view> expected_revision = std::nullopt);

struct PdfUrlParts {
  std::string url;        // canonical
  std::string numbering;  // the code, e.g. "G01"
  std::string revision;   // YYYYMM
};

struct LineOfCode {
  std::string_view code;  // "Mb" for the Marunouchi branch, else one letter
  std::string_view line;  // the line name as the PDFs print it
};

inline constexpr std::array<LineOfCode, 10> LINE_BY_CODE{{
    {"G", "銀座線"},
    {"M", "丸ノ内線"},
    {"Mb", "丸ノ内線"},
    {"H", "日比谷線"},
    {"T", "東西線"},
    {"C", "千代田線"},
    {"Y", "有楽町線"},
    {"Z", "半蔵門線"},
    {"N", "南北線"},
    {"F", "副都心線"},
}};

// The line name of a valid numbering code.
std::string_view numbering_line(std::string_view numbering);

// The canonical address, the code and the revision of a PDF address (as validate_pdf_url).
PdfUrlParts pdf_url_parts(std::string_view source_url);

}  // namespace tokyometro

}  // namespace kivanto
