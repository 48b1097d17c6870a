#include "sources/tokyometro/timetable_pdf.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "sources/tokyometro/tokyometro_addresses.hpp"
#include "core/text.hpp"

namespace kivanto::tokyometro {

namespace {

constexpr std::array<int, 20> HOURS{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 0};
constexpr std::size_t ROWS = HOURS.size();
constexpr std::size_t MAX_NAME_CHARACTERS = 30;

constexpr std::u32string_view WEEKDAY = U"平日";
constexpr std::u32string_view HOLIDAY = U"土休日";

[[noreturn]] void fail(const char* message) { throw TokyoMetroError(message); }

std::u32string decode(std::string_view utf8) {
  // Every line comes out of a text that was checked as UTF-8 as a whole.
  std::optional<std::u32string> decoded = text::decode_utf8(utf8);
  return decoded ? std::move(*decoded) : std::u32string();
}

std::string encode(std::u32string_view code_points) { return text::encode_utf8(code_points); }

std::size_t count_characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

bool is_ascii_range(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

// digits of any script, read by value; std::nullopt when a character is not a decimal digit.
std::optional<int> digits_value(std::u32string_view digits) {
  int value = 0;
  for (const char32_t c : digits) {
    const std::optional<int> digit = text::decimal_digit_value(c);
    if (!digit) return std::nullopt;
    value = value * 10 + *digit;
  }
  return value;
}

using text::ends_with;

// A whole number 0..23 written in ASCII without a leading zero (an hour-column line).
bool is_hour_number(std::string_view line) {
  if (line.empty() || line.size() > 2) return false;
  if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (line.size() == 2 && line[0] == '0') return false;
  const int value = line.size() == 1 ? line[0] - '0' : (line[0] - '0') * 10 + (line[1] - '0');
  return value <= 23;
}

bool is_hour_column(const std::vector<std::string_view>& lines, std::size_t header) {
  if (header < ROWS) return false;
  for (std::size_t i = 0; i < ROWS; ++i) {
    if (lines[header - ROWS + i] != std::to_string(HOURS[i])) return false;
  }
  return true;
}

std::string day_key(const std::string& day, const std::string& direction) { return day + "/" + direction.back(); }

}  // namespace

namespace detail {

std::string clean_line(std::string_view line) {
  const std::u32string decoded = decode(line);
  std::u32string out;
  out.reserve(decoded.size());
  bool pending_space = false;
  for (const char32_t c : decoded) {
    if (text::is_unicode_whitespace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return encode(out);
}

CleanLines clean_lines(std::string_view text) {
  CleanLines result;
  result.storage = std::make_unique<std::string>();
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string_view raw : text::split_lines(text)) {
    std::string cleaned = clean_line(raw);
    if (cleaned.empty()) continue;
    spans.emplace_back(result.storage->size(), cleaned.size());
    result.storage->append(cleaned);
  }
  const std::string_view all(*result.storage);
  result.lines.reserve(spans.size());
  for (const auto& [offset, size] : spans) result.lines.push_back(all.substr(offset, size));
  return result;
}

std::optional<Header> match_header(std::string_view line) {
  // Cheap refusal of the many lines that cannot be a header before decoding them.
  if (line.find("改正_") == std::string_view::npos) return std::nullopt;
  const std::u32string decoded = decode(line);
  std::vector<std::u32string_view> parts;
  std::u32string_view rest(decoded);
  while (true) {
    const std::size_t underscore = rest.find(U'_');
    parts.push_back(rest.substr(0, underscore));
    if (underscore == std::u32string_view::npos) break;
    rest.remove_prefix(underscore + 1);
    if (parts.size() > 6) return std::nullopt;
  }
  if (parts.size() != 6) return std::nullopt;

  // "YYYY年M月改正" or "YYYY年MM月改正".
  std::u32string_view revision = parts[0];
  constexpr std::u32string_view TAIL = U"月改正";
  if (revision.size() < 4 + 1 + 1 + TAIL.size() || revision[4] != U'年' ||
      revision.substr(revision.size() - TAIL.size()) != TAIL) {
    return std::nullopt;
  }
  const std::u32string_view month_digits = revision.substr(5, revision.size() - 5 - TAIL.size());
  if (month_digits.empty() || month_digits.size() > 2) return std::nullopt;
  const std::optional<int> year = digits_value(revision.substr(0, 4));
  const std::optional<int> month = digits_value(month_digits);
  if (!year || !month) return std::nullopt;

  const std::u32string_view line_name = parts[1];
  if (line_name.empty() || line_name.size() > MAX_NAME_CHARACTERS) return std::nullopt;

  const std::string numbering = encode(parts[2]);
  try {
    validate_numbering(numbering);
  } catch (const TokyoMetroError&) {
    return std::nullopt;
  }

  std::u32string_view station = parts[3];
  if (station.size() < 2 || station.back() != U'駅') return std::nullopt;
  station.remove_suffix(1);
  if (station.size() > MAX_NAME_CHARACTERS) return std::nullopt;

  if (parts[4] != WEEKDAY && parts[4] != HOLIDAY) return std::nullopt;
  const std::u32string_view direction = parts[5];
  if (direction != U"A" && direction != U"B" && direction != U"ZA" && direction != U"ZB") return std::nullopt;

  Header header;
  std::string year_text = std::to_string(*year);
  while (year_text.size() < 4) year_text.insert(year_text.begin(), '0');
  header.revision = year_text + (*month < 10 ? "0" : "") + std::to_string(*month);
  header.line = encode(line_name);
  header.numbering = numbering;
  header.station = encode(station);
  header.day = encode(parts[4]);
  header.direction = encode(direction);
  return header;
}

std::optional<std::vector<int>> minute_row(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const std::u32string decoded = decode(line);
  std::vector<int> minutes;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find(U' ', start);
    if (end == std::u32string::npos) end = decoded.size();
    const std::u32string_view token = std::u32string_view(decoded).substr(start, end - start);
    if (token.size() == 1) {
      const std::optional<int> digit = text::decimal_digit_value(token[0]);
      if (!digit) return std::nullopt;
      minutes.push_back(*digit);
    } else if (token.size() == 2 && is_ascii_range(token[0], U'0', U'5')) {
      const std::optional<int> digit = text::decimal_digit_value(token[1]);
      if (!digit) return std::nullopt;
      minutes.push_back(static_cast<int>(token[0] - U'0') * 10 + *digit);
    } else {
      return std::nullopt;
    }
    start = end + 1;
  }
  return minutes;
}

Section parse_section(const std::vector<std::string_view>& lines, std::size_t header_index) {
  const std::optional<Header> header = match_header(lines[header_index]);
  if (!header) fail("timetable PDF must contain two or four complete schedule sections");

  Section section;
  // The hour column, when printed, comes out of the extractor as the twenty lines before the
  // header; twenty hour-like lines in any other order are a column we cannot trust.
  if (is_hour_column(lines, header_index)) {
    section.layout = Layout::explicit_hours;
  } else {
    if (header_index >= ROWS &&
        std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(header_index - ROWS),
                    lines.begin() + static_cast<std::ptrdiff_t>(header_index), is_hour_number)) {
      fail("section hour column must be the ordered 5 through 0 set");
    }
    section.layout = Layout::inferred_hours;
  }

  std::size_t first = header_index + 1;
  while (first < lines.size() && !minute_row(lines[first])) {
    if (match_header(lines[first])) fail("section has no minute rows");
    ++first;
  }
  if (lines.size() - first < ROWS) fail("section minute rows are truncated");
  if (first + ROWS < lines.size() && minute_row(lines[first + ROWS])) {
    fail("section minute rows must be an isolated run of exactly 20 rows");
  }

  for (std::size_t i = header_index + 1; i < first; ++i) {
    if (!ends_with(lines[i], "方面")) continue;
    if (section.label) fail("section contains ambiguous direction labels");
    section.label = std::string(lines[i]);
  }

  for (std::size_t row = 0; row < ROWS; ++row) {
    const std::optional<std::vector<int>> minutes = minute_row(lines[first + row]);
    if (!minutes) fail("section minute rows are malformed or incomplete");
    const int hour = HOURS[row] == 0 ? 24 : HOURS[row];
    int previous = -1;
    for (const int minute : *minutes) {
      if (minute <= previous) fail("minutes within an hour must be sorted and unique");
      previous = minute;
      section.departures.push_back(hour * 60 + minute);
    }
  }
  if (section.departures.empty() || section.departures.size() > static_cast<std::size_t>(MAX_DEPARTURES)) {
    fail("section has no departures or too many departures");
  }

  section.revision = validate_revision(header->revision);
  section.station = clean_line(header->station);
  section.line = clean_line(header->line);
  section.numbering = header->numbering;
  section.day = header->day;
  section.direction = header->direction;
  return section;
}

}  // namespace detail

const DirectionTimetable& TimetablePdf::select_direction(std::string_view direction) const {
  if (direction != "A" && direction != "B") fail("direction must be A or B");
  for (const DirectionTimetable& entry : directions) {
    if (entry.direction == direction) return entry;
  }
  fail("selected direction is absent from timetable PDF");
}

const DirectionTimetable& select_direction(const TimetablePdf* timetable, std::string_view direction) {
  if (timetable == nullptr) fail("timetable must be a parsed Tokyo Metro PDF");
  return timetable->select_direction(direction);
}

TimetablePdf parse_extracted_text(std::string_view text, std::string_view source_url) {
  const PdfUrlParts address = pdf_url_parts(source_url);

  // Text that is not UTF-8 carries nothing the grammar could read.
  if (!text::is_valid_utf8(text) || text::is_blank(text)) fail("timetable PDF contains no usable text");
  if (count_characters(text) > MAX_EXTRACTED_CHARACTERS) fail("extracted timetable text is too large");

  const detail::CleanLines cleaned = detail::clean_lines(text);
  const std::vector<std::string_view>& lines = cleaned.lines;

  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (detail::match_header(lines[i])) {
      headers.push_back(i);
      if (headers.size() > 4) break;
    }
  }
  if (headers.size() != 2 && headers.size() != 4) {
    fail("timetable PDF must contain two or four complete schedule sections");
  }

  std::vector<detail::Section> sections;
  sections.reserve(headers.size());
  for (const std::size_t header : headers) sections.push_back(detail::parse_section(lines, header));

  const detail::Section& first = sections.front();
  for (const detail::Section& section : sections) {
    if (section.layout != first.layout) fail("schedule sections use inconsistent hour-column layouts");
  }
  for (const detail::Section& section : sections) {
    if (section.station != first.station || section.line != first.line || section.numbering != first.numbering) {
      fail("schedule sections disagree on station, line, or numbering");
    }
  }
  if (first.numbering != address.numbering) fail("PDF contents belong to a different station numbering");
  for (const detail::Section& section : sections) {
    if (section.revision > address.revision) fail("PDF contents have a revision newer than the PDF edition");
  }
  if (first.line != numbering_line(first.numbering)) fail("PDF line name does not match its station numbering");

  const bool branch = first.numbering.rfind("Mb", 0) == 0;
  for (const detail::Section& section : sections) {
    const bool branch_direction = section.direction.front() == 'Z';
    if (branch && !branch_direction) fail("Marunouchi branch PDF has invalid direction identifiers");
    if (!branch && branch_direction) fail("main-line PDF has an invalid branch direction identifier");
  }

  std::map<std::string, const detail::Section*> by_key;
  for (const detail::Section& section : sections) {
    if (!by_key.emplace(day_key(section.day, section.direction), &section).second) {
      fail("timetable PDF contains a duplicate schedule section");
    }
  }

  for (const std::string_view day : {std::string_view("平日"), std::string_view("土休日")}) {
    std::set<std::string> revisions;
    for (const detail::Section& section : sections) {
      if (section.day == day) revisions.insert(section.revision);
    }
    if (revisions.size() != 1) fail("schedule section revisions disagree within a service day");
  }

  std::vector<std::string> complete;
  std::set<char> letters;
  for (const detail::Section& section : sections) letters.insert(section.direction.back());
  for (const char letter : letters) {
    const std::string direction(1, letter);
    if (by_key.count(day_key("平日", direction)) == 0 || by_key.count(day_key("土休日", direction)) == 0) {
      fail("timetable PDF does not contain complete weekday and holiday direction pairs");
    }
    complete.push_back(direction);
  }
  if (complete.empty() || complete.size() > 2) {
    fail("timetable PDF does not contain complete weekday and holiday direction pairs");
  }
  if (!branch && complete.size() != 2) fail("main-line timetable PDF must contain both directions");

  TimetablePdf result;
  result.station = first.station;
  result.line = first.line;
  result.numbering = first.numbering;
  result.source_revision = address.revision;
  result.revision = std::max_element(sections.begin(), sections.end(), [](const auto& a, const auto& b) {
                      return a.revision < b.revision;
                    })->revision;
  result.source_url = address.url;
  for (const std::string& direction : complete) {
    const detail::Section& weekday = *by_key.at(day_key("平日", direction));
    const detail::Section& holiday = *by_key.at(day_key("土休日", direction));
    if (weekday.label && holiday.label && *weekday.label != *holiday.label) {
      fail("direction label is missing or inconsistent");
    }
    const std::optional<std::string>& label = weekday.label ? weekday.label : holiday.label;
    if (!label) fail("direction label is missing or inconsistent");
    result.directions.push_back(DirectionTimetable{direction, *label, weekday.departures, holiday.departures});
  }
  return result;
}

TimetablePdf parse_timetable_pdf(std::string_view raw, std::string_view source_url) {
  const std::string url = validate_pdf_url(source_url);
  return parse_extracted_text(detail::extract_pdf_text(raw), url);
}

TimetablePdf parse_pdf(std::string_view raw, std::string_view expected_numbering, std::string_view expected_revision,
                       std::optional<std::string_view> source_url) {
  const std::string numbering = validate_numbering(expected_numbering);
  const std::string revision = validate_revision(expected_revision);
  const std::string url =
      source_url ? validate_pdf_url(*source_url, numbering, revision) : build_pdf_url(revision, numbering);
  TimetablePdf result = parse_timetable_pdf(raw, url);
  if (result.numbering != numbering) fail("PDF contents belong to a different station numbering");
  if (result.source_revision != revision) fail("PDF contents belong to a different timetable edition");
  return result;
}

}  // namespace kivanto::tokyometro
