#pragma once
// JR East's classic timetable pages: one page per line, direction and day type. Every hour row
// ("tr" with id "time_H") holds departure elements (div.timetable_time) with a minute field
// (span.minute). A departure carrying an operation-day note (a non-blank data-misc) runs only on
// days a weekday/holiday timetable cannot express, so it is left out and counted, never guessed at.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload.hpp"
#include "html/html_tokenizer.hpp"
#include "sources/jreast/jreast_pages.hpp"

namespace kivanto::jreast {

struct TimetablePage {
  std::string station;  // the expected texts, white space collapsed
  std::string line;
  std::string direction;
  std::string day_type;       // "weekday" or "holiday"
  DepartureList times;        // ascending, distinct; hours 0-3 count as 24-27
  int conditional_count = 0;  // departures left out for an operation-day note
  std::string source_url;     // canonical
  friend bool operator==(const TimetablePage&, const TimetablePage&) = default;
};

// Reads one timetable page for the expected route texts and day type. JrEastError.
TimetablePage parse_timetable_html(std::string_view raw, std::string_view page_url, std::string_view station,
                                   std::string_view line, std::string_view direction, std::string_view day_type);

namespace detail {

// The page grammar, event by event. JrEastError at the first deviation.
class TimetableParser : public html::Handler {
 public:
  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool self_closing) override;
  void end_tag(std::string_view name) override;
  void text(std::string_view text) override;
  void end_document() override { finish(); }
  void finish();

  std::string title;                  // joined, raw
  std::vector<std::string> headings;  // cleaned h2 texts, non-empty
  std::vector<std::string> day_classes;
  DepartureList departures;  // ordinary departures in page order
  int conditional_count = 0;
  std::size_t departure_count = 0;  // every departure element, left-out ones included

 private:
  void close_departure();

  bool title_open_ = false;
  bool heading_open_ = false;
  std::string heading_;
  bool heading_space_ = false;
  bool row_open_ = false;
  int row_hour_ = -1;  // -1: the row has no hour
  std::vector<int> hours_;
  bool seen_hour_[24] = {};
  std::size_t departure_depth_ = 0;  // 0: no departure open
  bool departure_noted_ = false;
  int minute_fields_ = 0;
  std::size_t minute_depth_ = 0;  // 0: no minute field open
  std::string minute_;
  bool minute_space_ = false;
};

}  // namespace detail
}  // namespace kivanto::jreast
