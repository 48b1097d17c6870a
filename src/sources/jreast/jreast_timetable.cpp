#include "sources/jreast/jreast_timetable.hpp"

#include <algorithm>

#include "sources/jreast/jreast_addresses.hpp"
#include "core/text.hpp"

namespace kivanto::jreast {

namespace {

[[noreturn]] void fail(const char* message) { throw JrEastError(message); }

// The value of one or two decimal digits (of any script), or -1.
int small_number(std::string_view text) {
  const std::optional<std::u32string> codes = text::decode_utf8(text);
  if (!codes || codes->empty() || codes->size() > 2) return -1;
  int value = 0;
  for (char32_t c : *codes) {
    const std::optional<int> digit = text::decimal_digit_value(c);
    if (!digit) return -1;
    value = value * 10 + *digit;
  }
  return value;
}

int service_hour(int hour) { return hour <= 3 ? hour + 24 : hour; }

}  // namespace

namespace detail {

void TimetableParser::start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool) {
  if (departure_depth_ > 0) {
    if (name == "div") {
      const html::Attribute* classes = html::find_attribute(attributes, "class");
      if (classes != nullptr && has_class(classes->value, "timetable_time"))
        fail("timetable contains nested departures");
      ++departure_depth_;
      return;
    }
    if (name == "span") {
      const html::Attribute* classes = html::find_attribute(attributes, "class");
      if (classes != nullptr && has_class(classes->value, "minute")) {
        if (minute_depth_ > 0) fail("departure contains nested minute fields");
        if (minute_fields_ > 0) fail("departure contains multiple minute fields");
        ++minute_fields_;
        minute_depth_ = 1;
        minute_.clear();
        minute_space_ = false;
      } else if (minute_depth_ > 0) {
        ++minute_depth_;
      }
      return;
    }
  }
  if (name == "title") {
    title_open_ = true;
  } else if (name == "h2") {
    heading_open_ = true;
    heading_.clear();
    heading_space_ = false;
  } else if (name == "h3") {
    const html::Attribute* classes = html::find_attribute(attributes, "class");
    if (classes != nullptr) {
      if (has_class(classes->value, "weekday")) day_classes.emplace_back("weekday");
      if (has_class(classes->value, "holiday")) day_classes.emplace_back("holiday");
    }
  } else if (name == "tr") {
    if (row_open_) fail("timetable contains nested rows");
    row_open_ = true;
    row_hour_ = -1;
    const html::Attribute* id = html::find_attribute(attributes, "id");
    if (id != nullptr && id->value.substr(0, 5) == "time_") {
      const int hour = small_number(id->value.substr(5));
      if (hour < 0) fail("timetable contains an invalid hour row");
      if (hour > 23) fail("timetable contains an invalid hour");
      if (seen_hour_[hour]) fail("timetable contains a duplicate hour row");
      seen_hour_[hour] = true;
      hours_.push_back(hour);
      row_hour_ = hour;
    }
  } else if (name == "div" && departure_depth_ == 0 && row_hour_ >= 0) {
    const html::Attribute* classes = html::find_attribute(attributes, "class");
    if (classes == nullptr || !has_class(classes->value, "timetable_time")) return;
    const html::Attribute* misc = html::find_attribute(attributes, "data-misc");
    if (misc == nullptr || misc->repeats != 0 || !misc->has_value) fail("departure has no unambiguous data-misc field");
    if (++departure_count > static_cast<std::size_t>(MAX_DEPARTURES)) fail("timetable contains too many departures");
    departure_depth_ = 1;
    minute_fields_ = 0;
    minute_depth_ = 0;
    departure_noted_ = !collapse_whitespace(misc->value).empty();
  }
}

void TimetableParser::text(std::string_view text) {
  if (title_open_) title.append(text);
  if (heading_open_) append_collapsed(heading_, text, heading_space_);
  if (minute_depth_ > 0) append_collapsed(minute_, text, minute_space_);
}

void TimetableParser::close_departure() {
  if (minute_depth_ > 0) fail("departure contains an unclosed minute field");
  if (minute_fields_ != 1) fail("departure has no valid minute field");
  const int minute = small_number(minute_);
  if (minute < 0) fail("departure has no valid minute");
  if (minute > 59) fail("departure contains an invalid minute");
  if (departure_noted_) {
    ++conditional_count;
  } else {
    departures.push_back(static_cast<Departure>(service_hour(row_hour_) * 60 + minute));
  }
}

void TimetableParser::end_tag(std::string_view name) {
  if (name == "title") {
    title_open_ = false;
  } else if (name == "h2") {
    if (heading_open_ && !heading_.empty()) headings.push_back(heading_);
    heading_open_ = false;
  } else if (name == "span") {
    if (minute_depth_ > 0) --minute_depth_;
  } else if (name == "div") {
    if (departure_depth_ > 0 && --departure_depth_ == 0) close_departure();
  } else if (name == "tr") {
    if (!row_open_) fail("timetable contains an unmatched row end");
    if (departure_depth_ > 0 || minute_depth_ > 0) fail("timetable row contains an unclosed departure");
    row_open_ = false;
    row_hour_ = -1;
  }
}

void TimetableParser::finish() {
  if (title_open_ || heading_open_ || row_open_ || departure_depth_ > 0 || minute_depth_ > 0) {
    fail("timetable HTML is truncated or malformed");
  }
  for (std::size_t i = 1; i < hours_.size(); ++i) {
    if (service_hour(hours_[i]) <= service_hour(hours_[i - 1]))
      fail("timetable hour rows are not in service-day order");
  }
}

}  // namespace detail

TimetablePage parse_timetable_html(std::string_view raw, std::string_view page_url, std::string_view station,
                                   std::string_view line, std::string_view direction, std::string_view day_type) {
  TimetablePage result;
  result.source_url = validate_timetable_url(page_url);
  if (day_type != "weekday" && day_type != "holiday") fail("day type must be weekday or holiday");
  const std::string_view ending = day_type == "weekday" ? "0.html" : "1.html";
  if (result.source_url.size() < ending.size() ||
      result.source_url.compare(result.source_url.size() - ending.size(), ending.size(), ending) != 0) {
    fail("timetable URL and day type disagree");
  }
  const std::string_view page = decode_html(raw, "JR East timetable page");
  detail::TimetableParser parser;
  html::tokenize(page, parser);

  const std::string title = detail::collapse_whitespace(parser.title);
  if (title.rfind("\u6642\u523B\u8868 ", 0) != 0 || title.find("\uFF1AJR\u6771\u65E5\u672C") == std::string::npos) {
    fail("timetable page title is not recognized");
  }
  result.station = detail::collapse_whitespace(station);
  result.line = detail::collapse_whitespace(line);
  result.direction = detail::collapse_whitespace(direction);
  std::size_t matching = 0;
  if (!result.station.empty() && !result.line.empty() && !result.direction.empty()) {
    for (const std::string& heading : parser.headings) {
      if (heading.find(result.station) != std::string::npos && heading.find(result.line) != std::string::npos &&
          heading.find(result.direction) != std::string::npos) {
        ++matching;
      }
    }
  }
  if (matching != 1) fail("timetable heading does not match the selected route");
  if (parser.day_classes.size() != 1 || parser.day_classes.front() != day_type) {
    fail("timetable page day type is missing or ambiguous");
  }
  DepartureList times = std::move(parser.departures);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (times.empty()) fail("timetable contains no ordinary departures");
  result.day_type = std::string(day_type);
  result.times = std::move(times);
  result.conditional_count = parser.conditional_count;
  return result;
}

}  // namespace kivanto::jreast
