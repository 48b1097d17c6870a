#include "sources/gtfs/gtfs_route.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/departures.hpp"
#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/route_token.hpp"
#include "core/url.hpp"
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
sys_days to_day(DateValue value, std::string_view context) { return sys_days{parse_date_value(value, context)}; }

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

constexpr std::array<std::string_view, 7> WEEKDAY_COLUMNS = {"monday", "tuesday",  "wednesday", "thursday",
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

namespace {

// What a route entry selects in the feed.
struct Selection {
  std::string line_id;
  std::string station_id;
  const std::optional<std::string>& direction;
};

// The stop_times rows this route can use, in file order: rows of a matching trip at the stop.
// Only the rows at the stop are read again; their own checks run later, in the order of checks.
std::vector<Candidate> candidates_at_stop(const GtfsFeedIndex& index, std::uint32_t station_row,
                                          const std::vector<bool>& matching) {
  const GtfsTable& stop_times = index.feed.at("stop_times.txt");
  const auto trip_column = stop_times.column("trip_id");
  const auto departure_column = stop_times.column("departure_time");
  const auto pickup_column = stop_times.column("pickup_type");
  std::vector<Candidate> out;
  for (std::size_t row_index = 0; row_index < index.stop_of_row.size(); ++row_index) {
    if (index.stop_of_row[row_index] != station_row) continue;
    stop_times.with_row(row_index, [&](const RowView& row) {
      // Every trip reference was checked when the feed was indexed.
      const std::optional<std::uint32_t> trip = index.core.trips.find(row[trip_column]);
      if (!trip || !matching[*trip]) return;
      out.push_back({row.number(), *trip, std::string(row[departure_column]), std::string(row[pickup_column])});
    });
  }
  return out;
}

// The rows of the configured route and stop; ProviderError when the feed lacks either.
std::pair<std::uint32_t, std::uint32_t> find_route_and_stop(const GtfsCore& core, const Selection& selection) {
  const std::optional<std::uint32_t> line_row = core.routes.find(selection.line_id);
  const std::optional<std::uint32_t> station_row = core.stops.find(selection.station_id);
  if (!line_row) unusable("GTFS route_id was not found: " + selection.line_id);
  if (!station_row) unusable("GTFS stop_id was not found: " + selection.station_id);
  return {*line_row, *station_row};
}

// Per trip row: whether it belongs to the route (and direction). ProviderError when none does.
std::vector<bool> matching_trips(const GtfsCore& core, std::uint32_t line_row, const Selection& selection) {
  std::vector<bool> matching(core.trips.size(), false);
  bool any_matching = false;
  for (std::size_t trip = 0; trip < core.trips.size(); ++trip) {
    if (core.trip_route[trip] != line_row) continue;
    if (selection.direction && core.trip_direction[trip] != *selection.direction) continue;
    matching[trip] = true;
    any_matching = true;
  }
  if (!any_matching) unusable("GTFS returned no matching trips");
  return matching;
}

// Frequency-based service cannot be expressed as departure lists.
void refuse_frequency_service(const GtfsFeed& feed, const GtfsCore& core, const std::vector<bool>& matching) {
  const GtfsTable* frequencies = feed.find("frequencies.txt");
  if (frequencies == nullptr) return;
  const auto trip_column = frequencies->column("trip_id");
  frequencies->for_each_row([&](const RowView& row) {
    const std::optional<std::uint32_t> trip = core.trips.find(row[trip_column]);
    if (trip && matching[*trip]) invalid("frequencies.txt is not supported for matching trips");
  });
}

// Boardable departures per service, services in order of first appearance.
struct ServiceDepartures {
  std::vector<std::pair<std::string_view, DepartureList>> lists;
  std::unordered_map<std::string_view, std::size_t> index;  // service -> position in lists
};

ServiceDepartures boardable_departures(const GtfsCore& core, const std::vector<Candidate>& candidates) {
  ServiceDepartures services;
  for (const Candidate& candidate : candidates) {
    std::string_view pickup = candidate.pickup_type;
    if (pickup.empty()) pickup = "0";
    if (pickup != "0" && pickup != "1" && pickup != "2" && pickup != "3") {
      invalid(row_message("stop_times.txt", candidate.number, " has invalid pickup_type"));
    }
    if (pickup == "1") continue;
    const Departure minute = parse_departure(std::string_view(candidate.departure_time),
                                             row_message("stop_times.txt", candidate.number, " departure_time"));
    const std::string_view service = core.trip_service[candidate.trip];
    const auto [at, added] = services.index.emplace(service, services.lists.size());
    if (added) services.lists.emplace_back(service, DepartureList{});
    services.lists[at->second].second.push_back(minute);
  }
  if (services.lists.empty()) unusable("GTFS returned no boardable departure at the stop");
  for (auto& [service, minutes] : services.lists) {
    minutes = departures::normalize_minutes(std::move(minutes), "GTFS service " + std::string(service));
  }
  return services;
}

// calendar.txt: every row is validated, whether or not its service runs here; the calendars of
// the services that do are kept.
std::unordered_map<std::string_view, Calendar> read_calendars(const GtfsFeed& feed, const ServiceDepartures& services) {
  std::unordered_map<std::string_view, Calendar> calendars;
  const GtfsTable* calendar = feed.find("calendar.txt");
  if (calendar == nullptr) return calendars;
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
    const auto at = services.index.find(service);
    if (at != services.index.end()) calendars.emplace(at->first, entry);
  });
  return calendars;
}

// (service position, date) -> whether the service is added (true) or removed on that date.
using Overrides = std::map<std::pair<std::size_t, DateValue>, bool>;

// calendar_dates.txt as the index judged it: its fault, else the dates of the services here.
Overrides read_calendar_dates(const GtfsFeedIndex& index, const ServiceDepartures& services) {
  if (index.calendar_dates_fault) invalid(*index.calendar_dates_fault);
  Overrides overrides;
  for (std::size_t position = 0; position < services.lists.size(); ++position) {
    const auto dates = index.dates_by_service.find(services.lists[position].first);
    if (dates == index.dates_by_service.end()) continue;
    for (const auto& [date, added] : dates->second) overrides.emplace(std::pair{position, date}, added);
  }
  return overrides;
}

struct DayRange {
  sys_days first;
  sys_days last;
};

// The services' calendars and added dates, inside the coverage and the feed's own period.
DayRange service_window(const GtfsFeed& feed, const ServiceDepartures& services,
                        const std::unordered_map<std::string_view, Calendar>& calendars, const Overrides& overrides,
                        DateValue coverage_start, DateValue coverage_end) {
  const sys_days coverage_first = to_day(coverage_start, "coverage_start");
  const sys_days coverage_last = to_day(coverage_end, "coverage_end");
  std::optional<DateValue> earliest;
  std::optional<DateValue> latest;
  const auto widen = [&](DateValue start, DateValue end) {
    earliest = earliest ? std::min(*earliest, start) : start;
    latest = latest ? std::max(*latest, end) : end;
  };
  for (const auto& [service, minutes] : services.lists) {
    const auto calendar = calendars.find(service);
    if (calendar != calendars.end()) widen(calendar->second.start, calendar->second.end);
  }
  for (const auto& [key, added] : overrides) {
    if (added) widen(key.second, key.second);
  }
  if (!earliest) unusable("GTFS matching trips have no active service calendar");
  DayRange range{std::max(coverage_first, to_day(*earliest, "calendar start_date")),
                 std::min(coverage_last, to_day(*latest, "calendar end_date"))};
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
      range.first = std::max(range.first, to_day(start, "feed_start_date"));
      range.last = std::min(range.last, to_day(end, "feed_end_date"));
    });
  }
  if (range.first > range.last) unusable("GTFS feed does not overlap holiday coverage");
  return range;
}

struct Day {
  DateValue date;
  DayType type;
  DepartureList departures;
};

// One departure list per day of the range: the lists of the services active that day, merged.
std::vector<Day> departures_per_day(const ServiceDepartures& services,
                                    const std::unordered_map<std::string_view, Calendar>& calendars,
                                    const Overrides& overrides, DayRange range,
                                    const std::vector<DateValue>& holidays) {
  const std::set<DateValue> holiday_set(holidays.begin(), holidays.end());
  // Per service its calendar and its overrides in date order, walked along with the days, so that
  // a day costs no lookup per service.
  const std::size_t count = services.lists.size();
  std::vector<const Calendar*> calendar_of(count, nullptr);
  for (std::size_t position = 0; position < count; ++position) {
    const auto calendar = calendars.find(services.lists[position].first);
    if (calendar != calendars.end()) calendar_of[position] = &calendar->second;
  }
  std::vector<std::vector<std::pair<DateValue, bool>>> overrides_of(count);
  for (const auto& [key, added] : overrides) overrides_of[key.first].emplace_back(key.second, added);
  std::vector<std::size_t> next_override(count, 0);
  std::vector<Day> days;
  for (sys_days day = range.first; day <= range.last; day += std::chrono::days{1}) {
    const DateValue date = to_value(day);
    const unsigned weekday = monday_index(day);
    DepartureList merged;
    for (std::size_t position = 0; position < count; ++position) {
      const Calendar* calendar = calendar_of[position];
      bool active = calendar != nullptr && calendar->start <= date && date <= calendar->end && calendar->days[weekday];
      const auto& dated = overrides_of[position];
      std::size_t& next = next_override[position];
      while (next < dated.size() && dated[next].first < date) ++next;
      if (next < dated.size() && dated[next].first == date) active = dated[next].second;
      if (active) {
        merged.insert(merged.end(), services.lists[position].second.begin(), services.lists[position].second.end());
      }
    }
    days.push_back(
        {date, gtfs_category(date, holiday_set), departures::normalize_minutes(std::move(merged), "GTFS day")});
  }
  return days;
}

// The regular list of each day type (the most common one), and every other day as an exception
// whose distinct lists are stored once as special profiles.
RouteData regular_lists_and_exceptions(const std::vector<Day>& days) {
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

  RouteData data;
  for (const Day& day : days) {
    if (day.departures == regular[static_cast<std::size_t>(day.type)]) continue;
    departures::add_exception(data, day.date, day.departures, "GTFS");
  }
  departures::check_exception_count(data, "GTFS");
  data.weekday = std::move(regular[0]);
  data.saturday = std::move(regular[1]);
  data.holiday = std::move(regular[2]);
  return data;
}

}  // namespace

RouteData route_data_from_index(const GtfsFeedIndex& index, const RouteConfig& route, DateValue coverage_start,
                                DateValue coverage_end, const std::vector<DateValue>& holidays) {
  const GtfsFeed& feed = index.feed;
  const GtfsCore& core = index.core;
  const Selection selection{route.line_id.value_or(""), route.station_id.value_or(""), route.direction_id};
  const auto [line_row, station_row] = find_route_and_stop(core, selection);
  const std::vector<bool> matching = matching_trips(core, line_row, selection);
  refuse_frequency_service(feed, core, matching);
  const ServiceDepartures services = boardable_departures(core, candidates_at_stop(index, station_row, matching));
  const auto calendars = read_calendars(feed, services);
  const Overrides overrides = read_calendar_dates(index, services);
  const DayRange range = service_window(feed, services, calendars, overrides, coverage_start, coverage_end);

  RouteData data = regular_lists_and_exceptions(departures_per_day(services, calendars, overrides, range, holidays));
  departures::copy_route_identity(data, route, route.mode == Mode::rail ? MODE_RAIL : MODE_BUS, PROVIDER_GTFS);
  data.validity_start = to_value(range.first);
  data.validity_end = to_value(range.last);
  return data;
}

RouteData route_data_from_gtfs(const GtfsFeed& feed, const RouteConfig& route, DateValue coverage_start,
                               DateValue coverage_end, const std::vector<DateValue>& holidays) {
  return route_data_from_index(*index_gtfs_feed(feed), route, coverage_start, coverage_end, holidays);
}

std::string gtfs_feed_key(const RouteConfig& route, const std::optional<std::string>& token) {
  if (route.path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(*route.path, ignored);
    return "file\n" + (absolute.empty() ? std::filesystem::path(*route.path) : absolute).string();
  }
  std::string key = "url\n" + route.feed_url.value_or("");
  if (token) key += "\n" + *token;
  return key;
}

}  // namespace kivanto::gtfs::detail

namespace kivanto {

namespace gtfs {

namespace {

void index_calendar_dates(GtfsFeedIndex* index);

}  // namespace

std::shared_ptr<const GtfsFeedIndex> index_gtfs_feed(GtfsFeed feed) {
  auto index = std::make_shared<GtfsFeedIndex>();
  index->feed = std::move(feed);
  index->core = detail::validate_gtfs_core(index->feed, index->stop_of_row);
  index_calendar_dates(index.get());
  return index;
}

std::shared_ptr<const GtfsFeedIndex> index_gtfs_archive(std::string&& archive) {
  auto index = std::make_shared<GtfsFeedIndex>();
  GtfsFeedIndex* const filled = index.get();
  index->core = detail::read_validated_feed(std::move(archive), index->feed, index->stop_of_row,
                                            [filled] { index_calendar_dates(filled); });
  return index;
}

namespace {

void index_calendar_dates(GtfsFeedIndex* index) {
  // Every row of calendar_dates.txt is validated, whether or not its service runs at a route's
  // stop; the outcome is the same for every route, so it is found once and told at each route's
  // turn in its order of checks.
  if (const GtfsTable* dates = index->feed.find("calendar_dates.txt")) {
    const auto service_column = dates->column("service_id");
    const auto date_column = dates->column("date");
    const auto type_column = dates->column("exception_type");
    std::set<std::pair<std::string_view, DateValue>> seen;
    TextStore kept;
    try {
      dates->for_each_row([&](const RowView& row) {
        const std::string_view service = row[service_column];
        if (service.empty()) {
          throw ValidationError("calendar_dates.txt row " + std::to_string(row.number()) + " has no service_id");
        }
        const DateValue date = detail::gtfs_date(row[date_column], "calendar_dates date");
        const std::string_view type = row[type_column];
        if (type != "1" && type != "2") {
          throw ValidationError("calendar_dates.txt row " + std::to_string(row.number()) +
                                " has invalid exception_type");
        }
        if (!seen.emplace(kept.keep(service, dates->bytes()), date).second) {
          throw ValidationError("calendar_dates.txt has duplicate service/date");
        }
        auto at = index->dates_by_service.find(service);
        if (at == index->dates_by_service.end())
          at = index->dates_by_service.emplace(std::string(service), std::vector<std::pair<DateValue, bool>>{}).first;
        at->second.emplace_back(date, type == "1");
      });
    } catch (const ValidationError& fault) {
      index->calendar_dates_fault = fault.what();
      index->dates_by_service.clear();
    }
  }
}

}  // namespace

std::shared_ptr<const GtfsFeedIndex> GtfsFeedCache::get(
    const std::string& key, const std::function<std::shared_ptr<const GtfsFeedIndex>()>& read) {
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    Entry entry;
    try {
      entry.index = read();
    } catch (...) {
      entry.failure = std::current_exception();
    }
    found = entries_.emplace(key, std::move(entry)).first;
  }
  if (found->second.failure) std::rethrow_exception(found->second.failure);
  return found->second.index;
}

}  // namespace gtfs

RouteData fetch_gtfs_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                           DateValue coverage_start, DateValue coverage_end, const std::vector<DateValue>& holidays,
                           const std::map<std::string, std::string>* environment, gtfs::GtfsFeedCache* feeds) {
  gtfs::GtfsSource source;
  if (route.path) {
    source = *route.path;
  } else if (route.feed_url) {
    source = *route.feed_url;
  } else {
    throw ValidationError("GTFS route has no feed source");
  }
  std::optional<std::string> token;
  if (!route.path && route.feed_url) {
    const std::optional<url::SplitUrl> split = url::split_url(*route.feed_url);
    if (split && split->hostname() == hosts::ODPT_AUTH_API) token = read_route_token(route, config, environment);
  }
  const auto read = [&] {
    // Each table is inflated into the buffer it keeps, and the archive's pages go as they are used.
    return gtfs::index_gtfs_archive(gtfs::detail::read_gtfs_zip_bytes(source, transport, config.timeout, token));
  };
  const std::shared_ptr<const gtfs::GtfsFeedIndex> index =
      feeds != nullptr ? feeds->get(gtfs::detail::gtfs_feed_key(route, token), read) : read();
  return gtfs::detail::route_data_from_index(*index, route, coverage_start, coverage_end, holidays);
}

}  // namespace kivanto
