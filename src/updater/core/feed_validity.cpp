/*
 * Places a timetable's last valid day as ended, ending soon or open relative to today, and words
 * the messages and marks shown for it. feed_end makes the decision, and validity_ends_soon applies
 * it to a date held as an integer.
 */
#include "updater/core/feed_validity.hpp"

#include <stdexcept>

#include "core/payload.hpp"
#include "core/timetable_day.hpp"

namespace kivanto::updater {
namespace {

std::string text_of(std::chrono::year_month_day date) { return format_date_value(date_value(date)); }

}  // namespace

// The last day still counts as valid: an end equal to today is ending_soon, and so is one exactly
// FEED_ENDING_DAYS ahead. A missing or impossible date is open.
FeedEnd feed_end(std::optional<std::chrono::year_month_day> valid_to, std::chrono::year_month_day today) {
  if (!valid_to || !valid_to->ok()) return FeedEnd::open;
  const std::chrono::sys_days end{*valid_to};
  const std::chrono::sys_days now{today};
  if (end < now) return FeedEnd::ended;
  if (end <= now + std::chrono::days(FEED_ENDING_DAYS)) return FeedEnd::ending_soon;
  return FeedEnd::open;
}

std::string feed_ended_message(std::chrono::year_month_day valid_to) {
  return "このfeedは" + text_of(valid_to) + "で終了しています";
}

std::string feed_ending_warning(std::chrono::year_month_day valid_to) {
  return "このfeedは" + text_of(valid_to) + "で終了します。次の版が公開されるまで、それ以降の更新は失敗します";
}

// Also true for a validity already over. Zero and values that cannot be parsed give false instead
// of an exception.
bool validity_ends_soon(std::int64_t validity_end, std::chrono::year_month_day today) {
  if (validity_end == 0) return false;
  try {
    return feed_end(parse_date_value(validity_end, "validity"), today) != FeedEnd::open;
  } catch (const std::exception&) {
    return false;
  }
}

std::string route_validity_note(int route_number, std::int64_t validity_end) {
  return "#" + std::to_string(route_number) + " の時刻表は" + format_date_value(validity_end) + "まで";
}

std::string feed_end_mark(FeedEnd end) {
  switch (end) {
    case FeedEnd::ended:
      return "（終了）";
    case FeedEnd::ending_soon:
      return "（まもなく終了）";
    case FeedEnd::open:
      break;
  }
  return {};
}

}  // namespace kivanto::updater
