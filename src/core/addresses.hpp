#pragma once
// Address rules of the sources pinned to one site: JR East timetable pages, Tokyo Metro station
// PDFs, the ODPT data catalogue's dataset and resource pages, and the GTFS Data Repository's
// download addresses and identifiers. Every address a route may hold for these sources is
// accepted only in the exact shape its adapter fetches and always comes back in one canonical
// form, so configuration, adapters and pickers can compare addresses as plain text. Nothing here
// touches the network.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/hosts.hpp"
#include "core/strict.hpp"
#include "core/url.hpp"

namespace kivanto {

// --- JR East (failures are JrEastError) --------------------------------------------------------

namespace jreast {

// The canonical station page: ORIGIN + "/timetable/list" + four-digit station id + ".html".
std::string validate_station_page_url(std::string_view value);

// The canonical classic timetable page. When a station page is given it is validated too (its
// own failures pass through) and must name the timetable's station.
std::string validate_timetable_url(std::string_view value,
                                   std::optional<std::string_view> station_page_url = std::nullopt);

struct TimetableParts {
  std::string revision;    // four digits, YY + month
  std::string station_id;  // four digits
  std::string schedule;    // six digits beginning with the station id
  std::string day;         // "0" weekday page, "1" holiday page
};

// The common rule: text without outer white space or control characters, https, the JR East
// host, port absent or 443, no user information, no fragment. A query is left to the caller.
// Failure: "<context> is not a JR East timetable HTTPS URL".
url::SplitUrl validate_origin_url(std::string_view value, std::string_view context);

// The four-digit station id of a valid station page address.
std::string station_identifier(std::string_view station_page_url);

// The pieces of a valid timetable address.
TimetableParts timetable_parts(std::string_view value);

}  // namespace jreast

// --- Tokyo Metro (failures are TokyoMetroError) ------------------------------------------------

namespace tokyometro {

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
std::string validate_pdf_url(std::string_view value,
                             std::optional<std::string_view> expected_numbering = std::nullopt,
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

// --- ODPT data catalogue (failures are CatalogError) -------------------------------------------

namespace catalog {

// The canonical dataset page: CATALOG_ORIGIN + "/dataset/" + name.
std::string validate_dataset_url(std::string_view value);

// The canonical resource page: a dataset page + "/resource/" + an 8-4-4-4-12 hex identifier.
std::string validate_resource_url(std::string_view value);

// The catalogue rule shared by every catalogue address ("dataset URL", "resource URL",
// "search URL"): safe characters, splittable with a valid port, https, the catalogue host, port
// absent or 443, no user information, no fragment.
url::SplitUrl catalog_url_parts(std::string_view value, std::string_view context);

// "https://" + lower-case host + path without trailing "/" + ("?" + query when not empty).
std::string canonical_catalog_url(const url::SplitUrl& parts, std::string_view path);

// The canonical resource page, which must belong to the given dataset page (validated too; its
// failures pass through).
std::string validated_resource_url(std::string_view value, std::string_view dataset_url);

}  // namespace catalog

// --- GTFS Data Repository (ProviderError, and ValidationError from reading text) ---------------

namespace repository {

// A safe organisation or feed identifier, trimmed: 1..128 of [A-Za-z0-9._-], starting with a
// letter or digit. Failure: "<context> is not a safe repository identifier".
std::string repository_identifier(const Json& value, std::string_view context);

// A YYYY-MM-DD calendar date. Failures: "<context> must be YYYY-MM-DD",
// "<context> is not a calendar date".
std::chrono::year_month_day repository_date(const Json& value, std::string_view context);

// The official download address of one resource of this organisation and feed:
// https://<repository host>/v2/organizations/<org>/feeds/<feed>/files/feed.zip?uid=<uuid>.
// Returns (the checked address, the canonical UUID).
std::pair<std::string, std::string> repository_download_url(const Json& value,
                                                            std::string_view organization_id,
                                                            std::string_view feed_id,
                                                            std::string_view context);

}  // namespace repository

// --- UUIDs -------------------------------------------------------------------------------------

namespace uuid {

using Bytes = std::array<std::uint8_t, 16>;

// Reads a UUID in the usual written forms: canonical 8-4-4-4-12, hyphens anywhere or none,
// either letter case, in braces, with a "urn:uuid:" prefix. std::nullopt otherwise.
std::optional<Bytes> parse(std::string_view text);

// Lower-case hexadecimal, 8-4-4-4-12.
std::string format(const Bytes& value);

// format(parse(text)) when it reads.
std::optional<std::string> canonical(std::string_view text);

}  // namespace uuid

}  // namespace kivanto
