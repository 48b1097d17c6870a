#include "updater/core/feed_validity.hpp"

#include "core/payload.hpp"
#include "core/timetable_day.hpp"

namespace kivanto::updater {
namespace {

std::string text_of(std::chrono::year_month_day date) { return format_date_value(date_value(date)); }

}  // namespace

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
