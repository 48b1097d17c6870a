#include "core/timetable_day.hpp"

#include <algorithm>
#include <chrono>

#include "core/errors.hpp"

namespace kivanto {

namespace {

std::string padded(long long value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

bool is_public_holiday(const DatabaseData& data, DateValue date) {
  return std::find(data.holidays.begin(), data.holidays.end(), date) != data.holidays.end();
}

DayCategory day_category(const DatabaseData& data, DateValue date) {
  const std::chrono::year_month_day calendar = parse_date_value(date, "date");
  if (is_public_holiday(data, date)) return DayCategory::holiday;
  const std::chrono::weekday weekday{std::chrono::sys_days{calendar}};
  if (weekday == std::chrono::Sunday) return DayCategory::holiday;
  if (weekday == std::chrono::Saturday) return DayCategory::saturday;
  return DayCategory::weekday;
}

DayTimetable timetable_of_day(const DatabaseData& data, DateValue date) {
  DayTimetable day;
  day.date = date;
  day.category = day_category(data, date);
  day.in_coverage = data.coverage_start <= date && date <= data.coverage_end;
  day.routes.reserve(data.routes.size());
  for (std::size_t index = 0; index < data.routes.size(); ++index) {
    const RouteData& route = data.routes[index];
    RouteDay shown;
    if (!day.in_coverage) {
      // The handheld has nothing for such a date; whatever a list says would be a guess.
      shown.reason = DayReason::outside_coverage;
      day.routes.push_back(std::move(shown));
      continue;
    }
    const auto entry = std::find_if(route.exceptions.begin(), route.exceptions.end(),
                                    [date](const ExceptionEntry& exception) { return exception.date == date; });
    if (entry == route.exceptions.end()) {
      shown.reason = DayReason::regular;
      shown.departures = day.category == DayCategory::weekday    ? route.weekday
                         : day.category == DayCategory::saturday ? route.saturday
                                                                 : route.holiday;
    } else if (entry->profile == 0) {
      shown.reason = DayReason::no_service;
    } else {
      if (entry->profile < 0 || static_cast<std::size_t>(entry->profile) > route.special_profiles.size()) {
        throw ValidationError("route[" + std::to_string(index) + "] has an invalid exception map");
      }
      shown.reason = DayReason::special_profile;
      shown.profile = entry->profile;
      shown.departures = route.special_profiles[static_cast<std::size_t>(entry->profile) - 1];
    }
    day.routes.push_back(std::move(shown));
  }
  return day;
}

std::string_view day_category_name(DayCategory category) {
  switch (category) {
    case DayCategory::weekday:
      return "weekday";
    case DayCategory::saturday:
      return "saturday";
    case DayCategory::holiday:
      return "holiday";
  }
  return "weekday";
}

std::string_view day_reason_name(DayReason reason) {
  switch (reason) {
    case DayReason::regular:
      return "regular";
    case DayReason::special_profile:
      return "special_profile";
    case DayReason::no_service:
      return "no_service";
    case DayReason::outside_coverage:
      return "outside_coverage";
  }
  return "regular";
}

std::string format_departure(Departure minutes) {
  const long long value = minutes;
  const long long magnitude = value < 0 ? -value : value;
  return (value < 0 ? "-" : "") + padded(magnitude / 60, 2) + ":" + padded(magnitude % 60, 2);
}

std::string format_date_value(DateValue date) {
  return padded(date / 10000, 4) + "-" + padded(date / 100 % 100, 2) + "-" + padded(date % 100, 2);
}

}  // namespace kivanto
