#pragma once
// Whether a feed a picker offers has ended or is about to (Tokyo date), and the window's words
// for it. No Qt here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kivanto::updater {

inline constexpr int FEED_ENDING_DAYS = 14;

enum class FeedEnd {
  open,         // no end, or more than FEED_ENDING_DAYS away
  ending_soon,  // ends today or within FEED_ENDING_DAYS days: added with a warning
  ended,        // its service ended before today: refused
};

FeedEnd feed_end(std::optional<std::chrono::year_month_day> valid_to, std::chrono::year_month_day today);

// "このfeedは2027-01-10で終了しています"
std::string feed_ended_message(std::chrono::year_month_day valid_to);
// The warning shown when a feed that ends soon is added.
std::string feed_ending_warning(std::chrono::year_month_day valid_to);
// A route's timetable that ends within FEED_ENDING_DAYS days of today (YYYYMMDD; 0: no end).
bool validity_ends_soon(std::int64_t validity_end, std::chrono::year_month_day today);
// "#2 の時刻表は2027-01-10まで"
std::string route_validity_note(int route_number, std::int64_t validity_end);

// The mark behind a row's validity: "（終了）", "（まもなく終了）" or nothing.
std::string feed_end_mark(FeedEnd end);

}  // namespace kivanto::updater
