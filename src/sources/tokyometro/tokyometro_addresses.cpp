#include "sources/tokyometro/tokyometro_addresses.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/address_checks.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {
namespace {

using namespace address_checks;
using text::ends_with;
using text::is_ascii_digits;
using text::starts_with;

}  // namespace

namespace tokyometro {
namespace {

constexpr std::string_view PDF_PREFIX = "/station/timetable/pdf/";
constexpr std::string_view NOT_OFFICIAL_HTTPS = "PDF URL is not an official Tokyo Metro HTTPS URL";
constexpr std::string_view NOT_OFFICIAL_PDF = "PDF URL is not an official timetable PDF URL";

bool is_numbering(std::string_view value) {
  if (value.size() == 4) return starts_with(value, "Mb") && is_ascii_digits(value.substr(2));
  if (value.size() != 3) return false;
  constexpr std::string_view kLetters = "GMHTCYZNF";
  return kLetters.find(value[0]) != std::string_view::npos && is_ascii_digits(value.substr(1));
}

// The revision and code segments of "/station/timetable/pdf/" + six digits + "/" + code + ".pdf".
// Only a supported numbering code makes an official PDF path: "X01.pdf" or "g01.pdf" is some
// other file of the site, not a station timetable whose code we failed to recognise.
std::optional<std::pair<std::string_view, std::string_view>> pdf_path_parts(std::string_view path) {
  if (!starts_with(path, PDF_PREFIX)) return std::nullopt;
  path.remove_prefix(PDF_PREFIX.size());
  if (path.size() < 7 || path[6] != '/' || !is_ascii_digits(path.substr(0, 6))) return std::nullopt;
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
  while (letters < code.size() &&
         ((code[letters] >= U'a' && code[letters] <= U'z') || (code[letters] >= U'A' && code[letters] <= U'Z'))) {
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
  if (value.size() != 6 || !is_ascii_digits(value)) throw TokyoMetroError("revision must be YYYYMM");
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

std::string validate_pdf_url(std::string_view value, std::optional<std::string_view> expected_numbering,
                             std::optional<std::string_view> expected_revision) {
  if (!is_plain_address_text(value)) throw TokyoMetroError(std::string(NOT_OFFICIAL_HTTPS));
  const auto parts = url::split_url(value);
  if (!parts) throw TokyoMetroError(std::string(NOT_OFFICIAL_HTTPS));
  const url::Port port = parts->port();
  if (port.present && !port.valid) throw TokyoMetroError(std::string(NOT_OFFICIAL_HTTPS));

  const auto path_parts = pdf_path_parts(parts->path);
  if (!is_https(*parts) || !host_is(*parts, hosts::TOKYOMETRO_SITE) || !default_port(*parts) || parts->has_userinfo() ||
      parts->has_query || parts->has_fragment || !path_parts) {
    throw TokyoMetroError(std::string(NOT_OFFICIAL_PDF));
  }
  const auto [revision, numbering] = *path_parts;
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
  const std::string_view code = starts_with(numbering, "Mb") ? numbering.substr(0, 2) : numbering.substr(0, 1);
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

}  // namespace kivanto
