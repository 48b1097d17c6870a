#include "core/addresses.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

using text::all_digits;
using text::ends_with;
using text::starts_with;

// Small non-negative numbers written in ASCII digits that the caller has already checked.
int digits_value(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

std::string_view strip_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The first check of the JR East and Tokyo Metro rules: the address as typed or scraped must not
// carry white space at its ends (Unicode white space, so an ideographic space counts) or a
// control character anywhere. Bytes that are not UTF-8 fail here as well; the splitter would
// refuse them anyway.
bool is_plain_address_text(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
  }
  const auto code_points = text::decode_utf8(value);
  if (!code_points) return false;
  return !text::is_unicode_whitespace(code_points->front()) &&
         !text::is_unicode_whitespace(code_points->back());
}

bool is_https(const url::SplitUrl& parts) { return text::ascii_iequals(parts.scheme, "https"); }

// The named site, not a bracketed literal that merely spells the same letters.
bool host_is(const url::SplitUrl& parts, std::string_view host) {
  return parts.has_authority && parts.authority.find('[') == std::string::npos &&
         parts.hostname() == host;
}

// Port absent or the HTTPS default. An invalid port never passes.
bool default_port(const url::SplitUrl& parts) {
  const url::Port port = parts.port();
  return !port.present || (port.valid && port.value == 443);
}

}  // namespace

// --- JR East -----------------------------------------------------------------------------------

namespace jreast {
namespace {

constexpr std::string_view STATION_PAGE_PREFIX = "/timetable/list";
constexpr std::string_view STATION_PAGE_MESSAGE =
    "station page URL is not a stable station timetable page";
constexpr std::string_view TIMETABLE_MESSAGE =
    "timetable URL does not identify a classic JR East timetable";

// "/timetable/list" + four digits + ".html"; the station id, or empty when the path differs.
std::string_view station_id_of_path(std::string_view path) {
  constexpr std::size_t kLength = STATION_PAGE_PREFIX.size() + 4 + 5;
  if (path.size() != kLength || !starts_with(path, STATION_PAGE_PREFIX) ||
      !ends_with(path, ".html")) {
    return {};
  }
  const std::string_view id = path.substr(STATION_PAGE_PREFIX.size(), 4);
  return all_digits(id) ? id : std::string_view{};
}

// "/" + YY + MM + "/timetable/tt" + station + "/" + schedule + day + ".html", with the month
// 01..12, the schedule beginning with the station id and the day "0" or "1".
std::optional<TimetableParts> classic_timetable_path(std::string_view path) {
  constexpr std::string_view kMiddle = "/timetable/tt";
  // "/" 4 kMiddle 4 "/" 6 1 ".html"
  constexpr std::size_t kLength = 1 + 4 + kMiddle.size() + 4 + 1 + 6 + 1 + 5;
  if (path.size() != kLength || path[0] != '/') return std::nullopt;
  const std::string_view revision = path.substr(1, 4);
  std::string_view rest = path.substr(5);
  if (!starts_with(rest, kMiddle)) return std::nullopt;
  rest.remove_prefix(kMiddle.size());
  const std::string_view station = rest.substr(0, 4);
  if (rest[4] != '/') return std::nullopt;
  const std::string_view schedule = rest.substr(5, 6);
  const std::string_view day = rest.substr(11, 1);
  if (rest.substr(12) != ".html") return std::nullopt;
  if (!all_digits(revision) || !all_digits(station) || !all_digits(schedule)) return std::nullopt;
  const int month = digits_value(revision.substr(2, 2));
  if (month < 1 || month > 12) return std::nullopt;
  if (day != "0" && day != "1") return std::nullopt;
  if (!starts_with(schedule, station)) return std::nullopt;
  return TimetableParts{std::string(revision), std::string(station), std::string(schedule),
                        std::string(day)};
}

std::string canonical(const url::SplitUrl& parts) {
  return "https://" + parts.hostname() + parts.path;
}

}  // namespace

url::SplitUrl validate_origin_url(std::string_view value, std::string_view context) {
  auto fail = [&]() -> JrEastError {
    return JrEastError(std::string(context) + " is not a JR East timetable HTTPS URL");
  };
  if (!is_plain_address_text(value)) throw fail();
  auto parts = url::split_url(value);
  if (!parts || !is_https(*parts) || !host_is(*parts, hosts::JREAST_TIMETABLES) ||
      !default_port(*parts) || parts->has_userinfo() || parts->has_fragment) {
    throw fail();
  }
  return std::move(*parts);
}

std::string station_identifier(std::string_view station_page_url) {
  const std::string canonical_url = validate_station_page_url(station_page_url);
  return std::string(station_id_of_path(std::string_view(canonical_url).substr(ORIGIN.size())));
}

TimetableParts timetable_parts(std::string_view value) {
  const std::string canonical_url = validate_timetable_url(value);
  // The canonical form was built from a path that passed this very check.
  return *classic_timetable_path(std::string_view(canonical_url).substr(ORIGIN.size()));
}


std::string validate_station_page_url(std::string_view value) {
  const url::SplitUrl parts = validate_origin_url(value, "station page URL");
  if (parts.has_query || station_id_of_path(parts.path).empty()) {
    throw JrEastError(std::string(STATION_PAGE_MESSAGE));
  }
  return canonical(parts);
}

std::string validate_timetable_url(std::string_view value,
                                   std::optional<std::string_view> station_page_url) {
  const url::SplitUrl parts = validate_origin_url(value, "timetable URL");
  const auto timetable = parts.has_query ? std::nullopt : classic_timetable_path(parts.path);
  if (!timetable) throw JrEastError(std::string(TIMETABLE_MESSAGE));
  if (station_page_url && station_identifier(*station_page_url) != timetable->station_id) {
    throw JrEastError("timetable URL belongs to a different station");
  }
  return canonical(parts);
}

}  // namespace jreast

// --- Tokyo Metro -------------------------------------------------------------------------------

namespace tokyometro {
namespace {

constexpr std::string_view PDF_PREFIX = "/station/timetable/pdf/";
constexpr std::string_view NOT_OFFICIAL_HTTPS = "PDF URL is not an official Tokyo Metro HTTPS URL";
constexpr std::string_view NOT_OFFICIAL_PDF = "PDF URL is not an official timetable PDF URL";

bool is_numbering(std::string_view value) {
  if (value.size() == 4) return starts_with(value, "Mb") && all_digits(value.substr(2));
  if (value.size() != 3) return false;
  constexpr std::string_view kLetters = "GMHTCYZNF";
  return kLetters.find(value[0]) != std::string_view::npos && all_digits(value.substr(1));
}

// The revision and code segments of "/station/timetable/pdf/" + six digits + "/" + code + ".pdf".
// Only a supported numbering code makes an official PDF path: "X01.pdf" or "g01.pdf" is some
// other file of the site, not a station timetable whose code we failed to recognise.
std::optional<std::pair<std::string_view, std::string_view>> pdf_path_parts(std::string_view path) {
  if (!starts_with(path, PDF_PREFIX)) return std::nullopt;
  path.remove_prefix(PDF_PREFIX.size());
  if (path.size() < 7 || path[6] != '/' || !all_digits(path.substr(0, 6))) return std::nullopt;
  const std::string_view revision = path.substr(0, 6);
  std::string_view file = path.substr(7);
  if (!ends_with(file, ".pdf")) return std::nullopt;
  file.remove_suffix(4);
  if (!is_numbering(file)) return std::nullopt;
  return std::make_pair(revision, file);
}

}  // namespace

std::string validate_numbering(std::string_view value) {
  if (!is_numbering(value)) {
    throw TokyoMetroError("station numbering is not a supported Tokyo Metro code");
  }
  return std::string(value);
}

std::string normalize_typed_numbering(std::string_view typed) {
  const std::optional<std::u32string> decoded = text::decode_utf8(typed);
  if (!decoded) return std::string(typed);
  std::u32string folded;
  for (char32_t c : *decoded) {
    if (c >= U'\uFF01' && c <= U'\uFF5E') c = static_cast<char32_t>(c - 0xFEE0);  // full-width ASCII
    // Dashes an input method offers for "-": hyphens, minus signs, the long-vowel mark.
    if ((c >= U'\u2010' && c <= U'\u2015') || c == U'\u2212' || c == U'\u30FC' || c == U'\uFF70') c = U'-';
    folded.push_back(c);
  }
  std::size_t begin = 0;
  std::size_t end = folded.size();
  while (begin < end && text::is_unicode_whitespace(folded[begin])) ++begin;
  while (end > begin && text::is_unicode_whitespace(folded[end - 1])) --end;
  std::u32string code = folded.substr(begin, end - begin);
  std::size_t letters = 0;
  while (letters < code.size() && ((code[letters] >= U'a' && code[letters] <= U'z') ||
                                   (code[letters] >= U'A' && code[letters] <= U'Z'))) {
    if (code[letters] >= U'a') code[letters] = static_cast<char32_t>(code[letters] - U'a' + U'A');
    ++letters;
  }
  if (letters == 2 && code[0] == U'M' && code[1] == U'B') code[1] = U'b';
  if (letters > 0 && letters + 1 < code.size() && code[letters] == U'-' && code[letters + 1] >= U'0' &&
      code[letters + 1] <= U'9') {
    code.erase(letters, 1);
  }
  return text::encode_utf8(code);
}

std::string validate_revision(std::string_view value) {
  if (value.size() != 6 || !all_digits(value)) throw TokyoMetroError("revision must be YYYYMM");
  const int year = digits_value(value.substr(0, 4));
  const int month = digits_value(value.substr(4, 2));
  if (year < 2000 || year > 2099 || month < 1 || month > 12) {
    throw TokyoMetroError("revision is outside the supported YYYYMM range");
  }
  return std::string(value);
}

std::string build_pdf_url(std::string_view revision, std::string_view numbering) {
  const std::string checked_revision = validate_revision(revision);
  const std::string checked_numbering = validate_numbering(numbering);
  std::string result(ORIGIN);
  result += PDF_PREFIX;
  result += checked_revision;
  result += '/';
  result += checked_numbering;
  result += ".pdf";
  return result;
}

std::string validate_pdf_url(std::string_view value,
                             std::optional<std::string_view> expected_numbering,
                             std::optional<std::string_view> expected_revision) {
  if (!is_plain_address_text(value)) throw TokyoMetroError(std::string(NOT_OFFICIAL_HTTPS));
  const auto parts = url::split_url(value);
  if (!parts) throw TokyoMetroError(std::string(NOT_OFFICIAL_HTTPS));
  const url::Port port = parts->port();
  if (port.present && !port.valid) throw TokyoMetroError(std::string(NOT_OFFICIAL_HTTPS));

  const auto path_parts = pdf_path_parts(parts->path);
  if (!is_https(*parts) || !host_is(*parts, hosts::TOKYOMETRO_SITE) || !default_port(*parts) ||
      parts->has_userinfo() || parts->has_query || parts->has_fragment || !path_parts) {
    throw TokyoMetroError(std::string(NOT_OFFICIAL_PDF));
  }
  const auto [revision, numbering] = *path_parts;
  validate_numbering(numbering);
  validate_revision(revision);
  if (expected_numbering && validate_numbering(*expected_numbering) != numbering) {
    throw TokyoMetroError("PDF URL belongs to a different station numbering");
  }
  if (expected_revision && validate_revision(*expected_revision) != revision) {
    throw TokyoMetroError("PDF URL belongs to a different timetable revision");
  }
  return build_pdf_url(revision, numbering);
}

std::string_view numbering_line(std::string_view numbering) {
  validate_numbering(numbering);
  const std::string_view code =
      starts_with(numbering, "Mb") ? numbering.substr(0, 2) : numbering.substr(0, 1);
  for (const LineOfCode& entry : LINE_BY_CODE) {
    if (entry.code == code) return entry.line;
  }
  // Every code that validate_numbering accepts has a line.
  throw TokyoMetroError("station numbering is not a supported Tokyo Metro code");
}

PdfUrlParts pdf_url_parts(std::string_view source_url) {
  std::string canonical_url = validate_pdf_url(source_url);
  const auto path = pdf_path_parts(std::string_view(canonical_url).substr(ORIGIN.size()));
  PdfUrlParts result;
  result.numbering = std::string(path->second);
  result.revision = std::string(path->first);
  result.url = std::move(canonical_url);
  return result;
}

}  // namespace tokyometro

// --- ODPT data catalogue -----------------------------------------------------------------------

namespace catalog {
namespace {

constexpr std::string_view DATASET_PREFIX = "/dataset/";
constexpr std::string_view RESOURCE_INFIX = "/resource/";

bool is_dataset_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || !is_ascii_alnum(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

bool is_rate(std::string_view name) { return text::ascii_iequals(name, "rate"); }

bool is_resource_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : !is_ascii_hex(id[i])) return false;
  }
  return true;
}

// The dataset name of "/dataset/" + name (trailing "/" already removed), or empty.
std::string_view dataset_name(std::string_view path) {
  if (!starts_with(path, DATASET_PREFIX)) return {};
  const std::string_view name = path.substr(DATASET_PREFIX.size());
  return is_dataset_name(name) ? name : std::string_view{};
}

// The dataset name of a resource page path (trailing "/" already removed), or empty.
std::string_view resource_dataset_name(std::string_view path) {
  if (!starts_with(path, DATASET_PREFIX)) return {};
  const std::string_view rest = path.substr(DATASET_PREFIX.size());
  const std::size_t infix = rest.find('/');
  if (infix == std::string_view::npos) return {};
  const std::string_view name = rest.substr(0, infix);
  const std::string_view tail = rest.substr(infix);
  if (!starts_with(tail, RESOURCE_INFIX) || !is_resource_id(tail.substr(RESOURCE_INFIX.size())) ||
      !is_dataset_name(name)) {
    return {};
  }
  return name;
}

// A single trailing "/" is tolerated (the site links both ways); more is a different address.
bool at_most_one_trailing_slash(std::string_view path, std::string_view stripped) {
  return path.size() - stripped.size() <= 1;
}

}  // namespace

url::SplitUrl catalog_url_parts(std::string_view value, std::string_view context) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte == 127) {
      throw CatalogError(std::string(context) + " contains unsafe URL characters");
    }
  }
  auto parts = url::split_url(value);
  if (!parts || (parts->port().present && !parts->port().valid)) {
    throw CatalogError(std::string(context) + " is malformed");
  }
  if (!is_https(*parts) || !host_is(*parts, hosts::ODPT_CATALOG) || !default_port(*parts) ||
      parts->has_userinfo() || parts->has_fragment) {
    throw CatalogError(std::string(context) + " is not an ODPT catalogue HTTPS URL");
  }
  return std::move(*parts);
}

std::string canonical_catalog_url(const url::SplitUrl& parts, std::string_view path) {
  std::string result = "https://" + parts.hostname();
  result += strip_trailing_slashes(path);
  if (!parts.query.empty()) {
    result += '?';
    result += parts.query;
  }
  return result;
}

std::string validated_resource_url(std::string_view value, std::string_view dataset_url) {
  const url::SplitUrl parts = catalog_url_parts(value, "resource URL");
  const std::string dataset = validate_dataset_url(dataset_url);
  const std::string required_prefix =
      std::string(std::string_view(dataset).substr(CATALOG_ORIGIN.size())) +
      std::string(RESOURCE_INFIX);
  const std::string_view path = strip_trailing_slashes(parts.path);
  if (resource_dataset_name(path).empty() || !at_most_one_trailing_slash(parts.path, path) ||
      !parts.query.empty() || !starts_with(path, required_prefix)) {
    throw CatalogError("resource URL does not belong to the selected dataset");
  }
  return canonical_catalog_url(parts, path);
}


std::string validate_dataset_url(std::string_view value) {
  const url::SplitUrl parts = catalog_url_parts(value, "dataset URL");
  const std::string_view path = strip_trailing_slashes(parts.path);
  const std::string_view name = dataset_name(path);
  if (name.empty() || is_rate(name) || !at_most_one_trailing_slash(parts.path, path) ||
      !parts.query.empty()) {
    throw CatalogError("dataset URL must identify one dataset page");
  }
  return canonical_catalog_url(parts, path);
}

std::string validate_resource_url(std::string_view value) {
  const url::SplitUrl parts = catalog_url_parts(value, "resource URL");
  const std::string_view path = strip_trailing_slashes(parts.path);
  const std::string_view name = resource_dataset_name(path);
  if (name.empty() || is_rate(name) || !at_most_one_trailing_slash(parts.path, path) ||
      !parts.query.empty()) {
    throw CatalogError("resource URL must identify one dataset resource page");
  }
  return canonical_catalog_url(parts, path);
}

}  // namespace catalog

// --- GTFS Data Repository ----------------------------------------------------------------------

namespace repository {
namespace {

bool is_safe_identifier(std::string_view value) {
  if (value.empty() || value.size() > 128 || !is_ascii_alnum(value[0])) return false;
  return std::all_of(value.begin() + 1, value.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace

std::string repository_identifier(const Json& value, std::string_view context) {
  std::string identifier = strict::text(value, context);
  if (!is_safe_identifier(identifier)) {
    throw ProviderError(std::string(context) + " is not a safe repository identifier");
  }
  return identifier;
}

std::chrono::year_month_day repository_date(const Json& value, std::string_view context) {
  const std::string date = strict::text(value, context);
  const std::string_view view = date;
  if (view.size() != 10 || view[4] != '-' || view[7] != '-' || !all_digits(view.substr(0, 4)) ||
      !all_digits(view.substr(5, 2)) || !all_digits(view.substr(8, 2))) {
    throw ProviderError(std::string(context) + " must be YYYY-MM-DD");
  }
  const int year = digits_value(view.substr(0, 4));
  const std::chrono::year_month_day result{
      std::chrono::year{year},
      std::chrono::month{static_cast<unsigned>(digits_value(view.substr(5, 2)))},
      std::chrono::day{static_cast<unsigned>(digits_value(view.substr(8, 2)))}};
  // Year 0 is no calendar year in the proleptic Gregorian calendar dates are read in.
  if (year < 1 || !result.ok()) {
    throw ProviderError(std::string(context) + " is not a calendar date");
  }
  return result;
}

std::pair<std::string, std::string> repository_download_url(const Json& value,
                                                            std::string_view organization_id,
                                                            std::string_view feed_id,
                                                            std::string_view context) {
  const std::string raw = strict::text(value, context);
  std::string checked = strict::validate_https_url(raw, context);
  const std::string prefix(context);

  const auto parts = url::split_url(checked);
  if (!parts || (parts->port().present && !parts->port().valid)) {
    throw ProviderError(prefix + " is malformed");
  }
  // Strict query reading, at most two fields and each a "name=value" pair: a longer or looser
  // query is not worth interpreting.
  const std::string_view query = parts->query;
  if (!query.empty()) {
    const auto fields = 1 + std::count(query.begin(), query.end(), '&');
    if (fields > 2) throw ProviderError(prefix + " is malformed");
    std::string_view rest = query;
    while (true) {
      const std::size_t amp = rest.find('&');
      if (rest.substr(0, amp).find('=') == std::string_view::npos) {
        throw ProviderError(prefix + " is malformed");
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  const auto pairs = url::parse_query(query);

  const std::string official_path = "/v2/organizations/" + std::string(organization_id) +
                                    "/feeds/" + std::string(feed_id) + "/files/feed.zip";
  // The host is compared as written and the authority must be the bare host: the address is
  // returned as checked, so only the one host spelling the repository publishes is let through.
  // The scheme was already judged (without regard to case) by the HTTPS rule.
  if (parts->authority != hosts::GTFS_REPOSITORY ||
      parts->path != official_path || parts->has_fragment || pairs.size() != 1 ||
      pairs[0].first != "uid") {
    throw ProviderError(prefix + " is not an official UID resource URL");
  }
  const auto canonical = uuid::canonical(pairs[0].second);
  if (!canonical) throw ProviderError(prefix + " has an invalid resource UID");
  if (*canonical != pairs[0].second) {
    throw ProviderError(prefix + " has a non-canonical resource UID");
  }
  return {std::move(checked), *canonical};
}

}  // namespace repository

// --- UUIDs -------------------------------------------------------------------------------------

namespace uuid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void erase_all(std::string& text, std::string_view piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

}  // namespace

std::optional<Bytes> parse(std::string_view text) {
  // Anything much longer than the longest usual form ("urn:uuid:" + 36) is not a UUID; refusing it
  // here keeps the copy below small whatever we are handed.
  if (text.size() > 64) return std::nullopt;
  // The forms the common libraries write: drop "urn:" and "uuid:", then surrounding braces, then
  // every hyphen; what is left must be exactly 32 hexadecimal digits.
  std::string hex(text);
  erase_all(hex, "urn:");
  erase_all(hex, "uuid:");
  std::string_view core = hex;
  while (!core.empty() && (core.front() == '{' || core.front() == '}')) core.remove_prefix(1);
  while (!core.empty() && (core.back() == '{' || core.back() == '}')) core.remove_suffix(1);
  std::string digits;
  for (char c : core) {
    if (c != '-') digits += c;
  }
  if (digits.size() != 32 || !std::all_of(digits.begin(), digits.end(), is_ascii_hex)) {
    return std::nullopt;
  }
  Bytes result{};
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] =
        static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  }
  return result;
}

std::string format(const Bytes& value) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string result;
  result.reserve(36);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) result += '-';
    result += kDigits[value[i] >> 4];
    result += kDigits[value[i] & 0x0F];
  }
  return result;
}

std::optional<std::string> canonical(std::string_view text) {
  const auto bytes = parse(text);
  if (!bytes) return std::nullopt;
  return format(*bytes);
}

}  // namespace uuid
}  // namespace kivanto
