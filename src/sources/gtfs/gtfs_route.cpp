#include "sources/gtfs/gtfs_route.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/departures.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "sources/gtfs/gtfs_archive.hpp"

namespace kivanto::gtfs::detail {
namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

[[noreturn]] void invalid(const std::string& message) { throw ValidationError(message); }
[[noreturn]] void unusable(const std::string& message) { throw ProviderError(message); }

std::string row_message(std::string_view table, std::size_t number, std::string_view ending) {
  return std::string(table) + " row " + std::to_string(number) + std::string(ending);
}

DateValue to_value(sys_days day) { return date_value(year_month_day{day}); }
sys_days to_day(DateValue value, std::string_view context) {
  return sys_days{parse_date_value(value, context)};
}

// A stop_times row of a matching trip at the configured stop, copied out of the streaming pass
// so that its checks can run after the whole core was validated.
struct Candidate {
  std::size_t number = 0;
  std::uint32_t trip = 0;
  std::string departure_time;
  std::string pickup_type;
};

struct Calendar {
  DateValue start = 0;
  DateValue end = 0;
  std::array<bool, 7> days{};  // Monday first
};

constexpr std::array<std::string_view, 7> WEEKDAY_COLUMNS = {"monday", "tuesday", "wednesday", "thursday",
                                                             "friday", "saturday", "sunday"};

// Monday = 0 ... Sunday = 6.
unsigned monday_index(sys_days day) { return std::chrono::weekday{day}.iso_encoding() - 1; }

}  // namespace

DayType gtfs_category(DateValue day, const std::set<DateValue>& holidays) {
  const unsigned weekday = monday_index(to_day(day, "day"));
  if (holidays.contains(day) || weekday == 6) return DayType::holiday;
  if (weekday == 5) return DayType::saturday;
  return DayType::weekday;
}

RouteData route_data_from_gtfs(const GtfsFeed& feed, const RouteConfig& route, DateValue coverage_start,
                               DateValue coverage_end, const std::vector<DateValue>& holidays) {
  const std::string line_id = route.line_id.value_or("");
  const std::string station_id = route.station_id.value_or("");
  const std::optional<std::string>& direction = route.direction_id;

  // 1. Core validation, gathering on the way the few stop_times rows this route can use.
  const GtfsTable& stop_times = feed.at("stop_times.txt");
  const auto departure_column = stop_times.column("departure_time");
  const auto pickup_column = stop_times.column("pickup_type");
  std::optional<std::uint32_t> line_row;
  std::optional<std::uint32_t> station_row;
  bool looked_up = false;
  std::vector<Candidate> candidates;
  const GtfsCore core = validate_gtfs_core(
      feed, [&](const GtfsCore& partial, const RowView& row, std::uint32_t trip, std::uint32_t stop) {
        if (!looked_up) {
          line_row = partial.routes.find(line_id);
          station_row = partial.stops.find(station_id);
          looked_up = true;
        }
        if (!line_row || !station_row || stop != *station_row || partial.trip_route[trip] != *line_row) return;
        if (direction && partial.trip_direction[trip] != *direction) return;
        candidates.push_back({row.number(), trip, std::string(row[departure_column]), std::string(row[pickup_column])});
      });

  // 2. The configured route and stop.
  line_row = core.routes.find(line_id);
  station_row = core.stops.find(station_id);
  if (!line_row) unusable("GTFS route_id was not found: " + line_id);
  if (!station_row) unusable("GTFS stop_id was not found: " + station_id);

  // 3. Matching trips.
  std::vector<bool> matching(core.trips.size(), false);
  bool any_matching = false;
  for (std::size_t trip = 0; trip < core.trips.size(); ++trip) {
    if (core.trip_route[trip] != *line_row) continue;
    if (direction && core.trip_direction[trip] != *direction) continue;
    matching[trip] = true;
    any_matching = true;
  }
  if (!any_matching) unusable("GTFS returned no matching trips");

  // 4. Frequency-based service cannot be expressed as departure lists.
  if (const GtfsTable* frequencies = feed.find("frequencies.txt")) {
    const auto trip_column = frequencies->column("trip_id");
    frequencies->for_each_row([&](const RowView& row) {
      const std::optional<std::uint32_t> trip = core.trips.find(row[trip_column]);
      if (trip && matching[*trip]) invalid("frequencies.txt is not supported for matching trips");
    });
  }

  // 5. Boardable departures per service, services in order of first appearance.
  std::vector<std::pair<std::string_view, DepartureList>> services;
  std::unordered_map<std::string_view, std::size_t> service_index;
  for (const Candidate& candidate : candidates) {
    std::string_view pickup = candidate.pickup_type;
    if (pickup.empty()) pickup = "0";
    if (pickup != "0" && pickup != "1" && pickup != "2" && pickup != "3") {
      invalid(row_message("stop_times.txt", candidate.number, " has invalid pickup_type"));
    }
    if (pickup == "1") continue;
    const Departure minute = parse_departure(
        std::string_view(candidate.departure_time),
        row_message("stop_times.txt", candidate.number, " departure_time"));
    const std::string_view service = core.trip_service[candidate.trip];
    const auto [at, added] = service_index.emplace(service, services.size());
    if (added) services.emplace_back(service, DepartureList{});
    services[at->second].second.push_back(minute);
  }
  // 6.
  if (services.empty()) unusable("GTFS returned no boardable departure at the stop");
  // 7.
  for (auto& [service, minutes] : services) {
    minutes = departures::normalize_minutes(std::move(minutes), "GTFS service " + std::string(service));
  }

  // 8. Every calendar row is validated, whether or not its service runs here.
  std::unordered_map<std::string_view, Calendar> calendars;
  if (const GtfsTable* calendar = feed.find("calendar.txt")) {
    const auto service_column = calendar->column("service_id");
    std::array<std::optional<std::size_t>, 7> day_columns;
    for (std::size_t i = 0; i < 7; ++i) day_columns[i] = calendar->column(WEEKDAY_COLUMNS[i]);
    const auto start_column = calendar->column("start_date");
    const auto end_column = calendar->column("end_date");
    std::set<std::string> seen;
    calendar->for_each_row([&](const RowView& row) {
      const std::string_view service = row[service_column];
      if (service.empty() || !seen.emplace(service).second) {
        invalid("calendar.txt has an empty or duplicate service_id");
      }
      Calendar entry;
      for (std::size_t i = 0; i < 7; ++i) {
        const std::string_view flag = row[day_columns[i]];
        if (flag != "0" && flag != "1") {
          invalid(row_message("calendar.txt", row.number(), " has invalid ") + std::string(WEEKDAY_COLUMNS[i]));
        }
        entry.days[i] = flag == "1";
      }
      entry.start = gtfs_date(row[start_column], "calendar start_date");
      entry.end = gtfs_date(row[end_column], "calendar end_date");
      if (entry.start > entry.end) invalid("calendar.txt has reversed dates");
      // Keyed by the service's own stable view, so nothing of the row needs to outlive it.
      const auto at = service_index.find(service);
      if (at != service_index.end()) calendars.emplace(at->first, entry);
    });
  }

  // 9. Overrides: every row validated; kept for the services that run here.
  std::map<std::pair<std::size_t, DateValue>, bool> overrides;  // (service position, date) -> added
  if (const GtfsTable* dates = feed.find("calendar_dates.txt")) {
    const auto service_column = dates->column("service_id");
    const auto date_column = dates->column("date");
    const auto type_column = dates->column("exception_type");
    std::set<std::pair<std::string, DateValue>> seen;
    dates->for_each_row([&](const RowView& row) {
      const std::string_view service = row[service_column];
      if (service.empty()) invalid(row_message("calendar_dates.txt", row.number(), " has no service_id"));
      const DateValue date = gtfs_date(row[date_column], "calendar_dates date");
      const std::string_view type = row[type_column];
      if (type != "1" && type != "2") invalid(row_message("calendar_dates.txt", row.number(), " has invalid exception_type"));
      if (!seen.emplace(std::string(service), date).second) invalid("calendar_dates.txt has duplicate service/date");
      const auto at = service_index.find(service);
      if (at != service_index.end()) overrides.emplace(std::pair{at->second, date}, type == "1");
    });
  }

  // 10. The window: the services' calendars and added dates, inside the coverage and the feed's
  // own period.
  const sys_days coverage_first = to_day(coverage_start, "coverage_start");
  const sys_days coverage_last = to_day(coverage_end, "coverage_end");
  std::optional<DateValue> earliest;
  std::optional<DateValue> latest;
  const auto widen = [&](DateValue start, DateValue end) {
    earliest = earliest ? std::min(*earliest, start) : start;
    latest = latest ? std::max(*latest, end) : end;
  };
  for (const auto& [service, minutes] : services) {
    const auto calendar = calendars.find(service);
    if (calendar != calendars.end()) widen(calendar->second.start, calendar->second.end);
  }
  for (const auto& [key, added] : overrides) {
    if (added) widen(key.second, key.second);
  }
  if (!earliest) unusable("GTFS matching trips have no active service calendar");
  sys_days first = std::max(coverage_first, to_day(*earliest, "calendar start_date"));
  sys_days last = std::min(coverage_last, to_day(*latest, "calendar end_date"));
  if (const GtfsTable* info = feed.find("feed_info.txt")) {
    const auto start_column = info->column("feed_start_date");
    const auto end_column = info->column("feed_end_date");
    info->for_each_row([&](const RowView& row) {
      const std::string_view start_text = row[start_column];
      const std::string_view end_text = row[end_column];
      if (start_text.empty() && end_text.empty()) return;
      if (start_text.empty() || end_text.empty()) invalid("feed_info dates must be supplied together");
      const DateValue start = gtfs_date(start_text, "feed_start_date");
      const DateValue end = gtfs_date(end_text, "feed_end_date");
      if (start > end) invalid("feed_info has reversed dates");
      first = std::max(first, to_day(start, "feed_start_date"));
      last = std::min(last, to_day(end, "feed_end_date"));
    });
  }
  if (first > last) unusable("GTFS feed does not overlap holiday coverage");

  // 11. One departure list per day of the window.
  const std::set<DateValue> holiday_set(holidays.begin(), holidays.end());
  struct Day {
    DateValue date;
    DayType type;
    DepartureList departures;
  };
  std::vector<Day> days;
  for (sys_days day = first; day <= last; day += std::chrono::days{1}) {
    const DateValue date = to_value(day);
    const unsigned weekday = monday_index(day);
    DepartureList merged;
    for (std::size_t position = 0; position < services.size(); ++position) {
      const auto calendar = calendars.find(services[position].first);
      bool active = calendar != calendars.end() && calendar->second.start <= date && date <= calendar->second.end &&
                    calendar->second.days[weekday];
      const auto override_at = overrides.find({position, date});
      if (override_at != overrides.end()) active = override_at->second;
      if (active) merged.insert(merged.end(), services[position].second.begin(), services[position].second.end());
    }
    days.push_back({date, gtfs_category(date, holiday_set),
                    departures::normalize_minutes(std::move(merged), "GTFS day")});
  }

  // 12. The regular list of each day type.
  std::array<DepartureList, 3> regular;
  for (const DayType type : {DayType::weekday, DayType::saturday, DayType::holiday}) {
    std::vector<DepartureList> lists;
    for (const Day& day : days) {
      if (day.type == type) lists.push_back(day.departures);
    }
    regular[static_cast<std::size_t>(type)] = departures::modal_schedule(lists);
  }
  if (regular[0].empty() && regular[1].empty() && regular[2].empty()) {
    unusable("GTFS produced no regular timetable");
  }

  // 13. Every other day is an exception; each distinct list is stored once.
  RouteData data;
  for (const Day& day : days) {
    if (day.departures == regular[static_cast<std::size_t>(day.type)]) continue;
    int profile = 0;
    if (!day.departures.empty()) {
      const auto known = std::find(data.special_profiles.begin(), data.special_profiles.end(), day.departures);
      if (known == data.special_profiles.end()) {
        if (data.special_profiles.size() == static_cast<std::size_t>(MAX_SPECIAL_PROFILES)) {
          invalid("GTFS needs too many special timetable profiles");
        }
        data.special_profiles.push_back(day.departures);
        profile = static_cast<int>(data.special_profiles.size());
      } else {
        profile = static_cast<int>(known - data.special_profiles.begin()) + 1;
      }
    }
    data.exceptions.push_back({day.date, profile});
  }
  if (data.exceptions.size() > static_cast<std::size_t>(MAX_EXCEPTION_DATES)) {
    invalid("GTFS has too many exception dates");
  }

  // 14.
  departures::copy_route_identity(data, route, route.mode == "rail" ? MODE_RAIL : MODE_BUS, PROVIDER_GTFS);
  data.weekday = std::move(regular[0]);
  data.saturday = std::move(regular[1]);
  data.holiday = std::move(regular[2]);
  data.validity_start = to_value(first);
  data.validity_end = to_value(last);
  return data;
}

}  // namespace kivanto::gtfs::detail
