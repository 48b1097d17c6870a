#include "sources/jreast/jreast_pages.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/query_url.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "html/html_page.hpp"

namespace kivanto::jreast {

namespace {

// White space as the site's pages use it, Unicode's included (U+3000 between words is common):
// the White_Space property plus the ASCII information separators.
bool is_space_code(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  return c == 0x85 || text::is_unicode_whitespace(c);
}

// Decodes one code point at `at`, moving `at` past it. Bytes that are not UTF-8 (a typed query
// may hold any) read as U+FFFD, never as white space, and never move `at` past the end.
char32_t next_code(std::string_view s, std::size_t& at) {
  const text::Utf8Step step = text::decode_utf8_step(s.substr(at));
  at += step.length;
  return step.code_point;
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  // Leading.
  while (begin < end) {
    std::size_t at = begin;
    if (!is_space_code(next_code(s, at))) break;
    begin = at;
  }
  // Trailing: step back to the start of the last code point.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    if (!is_space_code(next_code(s, at))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

[[noreturn]] void fail(std::string message) { throw JrEastError(std::move(message)); }

std::vector<std::string> split_classes(std::span<const html::Attribute> attributes) {
  std::vector<std::string> classes;
  const html::Attribute* value = html::find_attribute(attributes, "class");
  if (value == nullptr) return classes;
  std::string current;
  const std::string_view s = value->value;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t from = at;
    if (is_space_code(next_code(s, at))) {
      if (!current.empty()) classes.push_back(std::move(current));
      current.clear();
    } else {
      current.append(s.substr(from, at - from));
    }
  }
  if (!current.empty()) classes.push_back(std::move(current));
  return classes;
}

// The address a link names, resolved against `base`, if it is a valid station page.
std::optional<std::string> station_page_of(std::string_view base, std::string_view href) {
  const std::optional<std::string> resolved = url::resolve_reference(base, href);
  if (!resolved) return std::nullopt;
  try {
    return validate_station_page_url(*resolved);
  } catch (const JrEastError&) {
    return std::nullopt;
  }
}

std::optional<std::string> timetable_of(std::string_view station_page, std::string_view href) {
  const std::optional<std::string> resolved = url::resolve_reference(station_page, href);
  if (!resolved) return std::nullopt;
  try {
    return validate_timetable_url(*resolved, station_page);
  } catch (const JrEastError&) {
    return std::nullopt;
  }
}

using text::ends_with;

}  // namespace

namespace detail {

void append_collapsed(std::string& out, std::string_view s, bool& pending_space) {
  for (std::size_t at = 0; at < s.size();) {
    const auto lead = static_cast<unsigned char>(s[at]);
    if (lead < 0x80 && lead > ' ' && lead != 0x7F) {
      // Plain ASCII runs are the common case.
      std::size_t end = at + 1;
      while (end < s.size()) {
        const auto b = static_cast<unsigned char>(s[end]);
        if (b >= 0x80 || b <= ' ' || b == 0x7F) break;
        ++end;
      }
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(at, end - at));
      at = end;
      continue;
    }
    const std::size_t from = at;
    if (is_space_code(next_code(s, at))) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(from, at - from));
    }
  }
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  append_collapsed(out, s, pending);
  return out;
}

std::string clean_text(const std::vector<std::string>& pieces) {
  std::string out;
  bool pending = false;
  for (const std::string& piece : pieces) append_collapsed(out, piece, pending);
  return out;
}

bool has_class(std::string_view class_value, std::string_view name) {
  std::size_t at = 0;
  std::size_t word = 0;
  while (at <= class_value.size()) {
    const std::size_t from = at;
    const bool end = at == class_value.size();
    const bool space = !end && is_space_code(next_code(class_value, at));
    if (end || space) {
      if (class_value.substr(word, from - word) == name) return true;
      if (end) break;
      word = at;
    }
  }
  return false;
}

bool Cell::has(std::string_view name) const { return std::find(classes.begin(), classes.end(), name) != classes.end(); }

std::string strip_trailing_parenthetical(std::string_view text) {
  const std::string_view trimmed = trim_space(text);
  if (ends_with(trimmed, ")") || ends_with(trimmed, "\uFF09")) {
    const std::size_t ascii = trimmed.find('(');
    const std::size_t wide = trimmed.find("\uFF08");
    const std::size_t open = std::min(ascii, wide);
    if (open != std::string_view::npos) return std::string(trim_space(trimmed.substr(0, open)));
  }
  return std::string(trimmed);
}

TableRowParser::TableRowParser(std::string_view target_class, std::function<void(Row&)> on_row)
    : target_class_(target_class), on_row_(std::move(on_row)) {}

void TableRowParser::start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool) {
  if (name == "title") {
    title_open_ = true;
    return;
  }
  if (name == "table") {
    if (depth_ == 0) {
      const html::Attribute* classes = html::find_attribute(attributes, "class");
      if (classes != nullptr && has_class(classes->value, target_class_)) depth_ = 1;
    } else {
      ++depth_;
    }
    return;
  }
  if (depth_ != 1) return;
  if (name == "tr") {
    if (row_open_) fail("result table contains nested rows");
    row_open_ = true;
    row_.clear();
  } else if (name == "th" || name == "td") {
    if (!row_open_) return;
    if (cell_open_) fail("result table contains nested cells");
    cell_open_ = true;
    cell_ = Cell{};
    cell_.tag = std::string(name);
    cell_.classes = split_classes(attributes);
  } else if (name == "a") {
    if (!cell_open_) return;
    if (link_open_) fail("result table contains nested links");
    link_open_ = true;
    const html::Attribute* href = html::find_attribute(attributes, "href");
    link_href_ = href != nullptr ? std::string(href->value) : std::string();
    link_text_.clear();
  } else if (name == "span") {
    if (!cell_open_) return;
    span_open_ = true;
    span_text_.clear();
  }
}

void TableRowParser::text(std::string_view text) {
  if (title_open_) title_.append(text);
  if (depth_ != 1) return;
  if (cell_open_) cell_.text.emplace_back(text);
  if (link_open_) link_text_.emplace_back(text);
  if (span_open_) span_text_.emplace_back(text);
}

void TableRowParser::end_tag(std::string_view name) {
  if (name == "title") {
    title_open_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (depth_ >= 2) {
    if (name == "table") --depth_;
    return;
  }
  if (name == "a" && link_open_ && cell_open_) {
    cell_.links.push_back(Cell::Link{std::move(link_href_), clean_text(link_text_)});
    link_open_ = false;
  } else if (name == "span" && span_open_ && cell_open_) {
    std::string cleaned = clean_text(span_text_);
    if (!cleaned.empty()) cell_.spans.push_back(std::move(cleaned));
    span_open_ = false;
  } else if ((name == "th" || name == "td") && cell_open_ && row_open_) {
    if (link_open_ || span_open_) fail("result table contains an unclosed inline element");
    row_.push_back(std::move(cell_));
    cell_open_ = false;
  } else if (name == "tr" && row_open_) {
    if (cell_open_ || link_open_ || span_open_) fail("result table contains an unclosed cell");
    row_open_ = false;
    on_row_(row_);
    row_.clear();
  } else if (name == "table") {
    depth_ = 0;
  }
}

void TableRowParser::finish() {
  if (depth_ != 0 || row_open_ || cell_open_ || link_open_ || span_open_) {
    fail("result table HTML is truncated or malformed");
  }
}

}  // namespace detail

std::string build_station_search_url(std::string_view query) {
  std::string name = detail::collapse_whitespace(query);
  if (ends_with(name, "\u99C5")) {
    name.resize(name.size() - std::strlen("\u99C5"));
    name = std::string(trim_space(name));
  }
  std::size_t characters = 0;
  for (std::size_t at = 0; at < name.size(); ++characters) next_code(name, at);
  if (name.empty() || characters > 40 || name.find('\0') != std::string::npos) {
    fail("station query must contain 1 to 40 characters");
  }
  return std::string(ORIGIN) + std::string(SEARCH_PATH) + "?" +
         form_encode_parameters({{"mode", "0"}, {"ekimei", name}});
}

std::string_view decode_html(std::string_view raw, std::string_view context) {
  if (const std::optional<std::string_view> fault = html::page_fault(raw, MAX_HTML_BYTES)) {
    fail(std::string(context) + " " + std::string(*fault));
  }
  return raw;
}

std::vector<StationEntry> parse_station_search_html(std::string_view raw, std::string_view search_url) {
  const url::SplitUrl parts = validate_origin_url(search_url, "station search URL");
  {
    int modes = 0;
    int names = 0;
    bool mode_zero = false;
    for (const auto& [key, value] : url::parse_query(parts.query)) {
      if (key == "mode") {
        ++modes;
        mode_zero = value == "0";
      } else if (key == "ekimei") {
        ++names;
      }
    }
    if (parts.path != SEARCH_PATH || modes != 1 || !mode_zero || names != 1) fail("station search URL is invalid");
  }
  const std::string_view page = decode_html(raw, "JR East station search");

  std::vector<StationEntry> stations;
  std::size_t collected = 0;
  detail::TableRowParser parser("result_01", [&](detail::Row& row) {
    const auto first_with = [&](std::string_view cls) -> detail::Cell* {
      for (detail::Cell& cell : row) {
        if (cell.has(cls)) return &cell;
      }
      return nullptr;
    };
    detail::Cell* station = first_with("eki");
    if (station == nullptr || station->links.empty()) return;
    std::optional<std::string> page_url = station_page_of(ORIGIN, station->links.front().href);
    if (!page_url) return;
    StationEntry entry;
    entry.name = detail::strip_trailing_parenthetical(station->links.front().text);
    if (const detail::Cell* prefecture = first_with("token")) entry.prefecture = detail::clean_text(prefecture->text);
    if (detail::Cell* lines = first_with("rosen")) {
      for (std::string& line : lines->spans) {
        if (std::find(entry.lines.begin(), entry.lines.end(), line) == entry.lines.end()) {
          entry.lines.push_back(std::move(line));
        }
      }
    }
    if (entry.name.empty() || entry.prefecture.empty() || entry.lines.empty()) return;
    if (collected >= MAX_STATIONS) fail("station search returned too many results");
    ++collected;
    entry.page_url = std::move(*page_url);
    const bool repeated = std::any_of(stations.begin(), stations.end(),
                                      [&](const StationEntry& seen) { return seen.page_url == entry.page_url; });
    if (!repeated) stations.push_back(std::move(entry));
  });
  html::tokenize(page, parser);
  return stations;
}

std::vector<RouteEntry> parse_station_page_html(std::string_view raw, std::string_view page_url) {
  const std::string station_page = validate_station_page_url(page_url);
  const std::string_view page = decode_html(raw, "JR East station page");

  std::vector<RouteEntry> candidates;
  detail::TableRowParser parser("result_02", [&](detail::Row& row) {
    const detail::Cell* line_cell = nullptr;
    const detail::Cell* direction_cell = nullptr;
    for (const detail::Cell& cell : row) {
      if (line_cell == nullptr && cell.tag == "th" && !cell.has("rosen")) line_cell = &cell;
      if (direction_cell == nullptr && cell.tag == "td" && !cell.has("weekday") && !cell.has("holiday")) {
        direction_cell = &cell;
      }
    }
    if (line_cell == nullptr || direction_cell == nullptr) return;
    const auto links_of = [&](std::string_view day) {
      std::vector<std::string> found;
      for (const detail::Cell& cell : row) {
        if (!cell.has(day)) continue;
        for (const detail::Cell::Link& link : cell.links) {
          std::optional<std::string> address = timetable_of(station_page, link.href);
          if (address && std::find(found.begin(), found.end(), *address) == found.end()) {
            found.push_back(std::move(*address));
          }
        }
      }
      return found;
    };
    std::vector<std::string> weekday = links_of("weekday");
    std::vector<std::string> holiday = links_of("holiday");
    std::string line = detail::clean_text(line_cell->text);
    std::string direction = detail::clean_text(direction_cell->text);
    if (line.empty() || direction.empty()) return;
    if (weekday.size() > 1 || holiday.size() > 1) fail("station route contains ambiguous timetable links");
    if (weekday.empty() || holiday.empty()) return;
    const TimetableParts weekday_parts = timetable_parts(weekday.front());
    const TimetableParts holiday_parts = timetable_parts(holiday.front());
    if (weekday_parts.day != "0" || holiday_parts.day != "1")
      fail("station route timetable link has the wrong day type");
    if (weekday_parts.revision != holiday_parts.revision || weekday_parts.station_id != holiday_parts.station_id ||
        weekday_parts.schedule != holiday_parts.schedule) {
      fail("station route timetable links do not form a pair");
    }
    RouteEntry entry;
    entry.line = std::move(line);
    entry.direction = std::move(direction);
    entry.station_page_url = station_page;
    entry.weekday_url = std::move(weekday.front());
    entry.holiday_url = std::move(holiday.front());
    candidates.push_back(std::move(entry));
  });
  html::tokenize(page, parser);

  // 時刻表 <name>駅：JR東日本 (either colon).
  const std::string title = detail::collapse_whitespace(parser.title());
  constexpr std::string_view prefix = "\u6642\u523B\u8868 ";  // 時刻表 + space
  constexpr std::string_view brand = "JR\u6771\u65E5\u672C";  // JR東日本
  constexpr std::string_view station_mark = "\u99C5";         // 駅
  std::string station;
  if (title.size() > prefix.size() && title.compare(0, prefix.size(), prefix) == 0 && ends_with(title, brand)) {
    std::string_view middle =
        std::string_view(title).substr(prefix.size(), title.size() - prefix.size() - brand.size());
    bool colon = false;
    if (ends_with(middle, "\uFF1A")) {
      middle.remove_suffix(std::strlen("\uFF1A"));
      colon = true;
    } else if (ends_with(middle, ":")) {
      middle.remove_suffix(1);
      colon = true;
    }
    if (colon && ends_with(middle, station_mark) && middle.size() > station_mark.size() && middle.front() != ' ') {
      station = std::string(middle);
    }
  }
  if (station.empty()) fail("station page title is not recognized");
  if (candidates.empty()) fail("station page contains no supported timetable routes");
  if (candidates.size() > MAX_STATION_PAGE_ROUTES) fail("station page contains too many timetable routes");
  std::unordered_set<std::string> seen;
  for (RouteEntry& entry : candidates) {
    std::string key = entry.line;
    key.push_back('\0');
    key += entry.direction;
    if (!seen.insert(std::move(key)).second) fail("station page contains a duplicate line and direction");
    entry.station = station;
  }
  return candidates;
}

const RouteEntry& select_route(const std::vector<RouteEntry>& routes, std::string_view line,
                               std::string_view direction) {
  const std::string wanted_line = detail::collapse_whitespace(line);
  const std::string wanted_direction = detail::collapse_whitespace(direction);
  const RouteEntry* found = nullptr;
  std::size_t matches = 0;
  for (const RouteEntry& route : routes) {
    if (route.line == wanted_line && route.direction == wanted_direction) {
      found = &route;
      ++matches;
    }
  }
  if (matches != 1) fail("station page no longer has the selected line and direction");
  return *found;
}

RouteEntry resolve_route(std::string_view station_page_url, std::string_view line, std::string_view direction,
                         const PageFetch& fetch) {
  const std::string page_url = validate_station_page_url(station_page_url);
  const std::string raw = fetch(page_url);
  return select_route(parse_station_page_html(raw, page_url), line, direction);
}

}  // namespace kivanto::jreast
