// The ODPT timetable provider: requests, the collection step and the folding of calendars into
// regular lists, special profiles and exceptions.
#include "sources/odpt/odpt_route.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "core/departures.hpp"
#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/iso8601.hpp"
#include "core/query_url.hpp"
#include "core/route_token.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "network/transport.hpp"

namespace kivanto {
namespace {

using odpt::CalendarDepartures;
using odpt::CalendarKind;
using namespace std::chrono;

constexpr std::string_view PATTERN_PREFIX = "odpt.BusroutePattern:";
constexpr std::string_view BUS_DIRECTION_PREFIX = "odpt.BusDirection:";

using text::starts_with;

// A JSON string equal to `expected`.
bool text_equals(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

const Json& null_json() {
  static const Json value;
  return value;
}

// The kind of day a date counts as when special days are sorted into the regular lists.
enum class Category { weekday, saturday, holiday };

Category day_category(DateValue date, const std::set<DateValue>& holidays) {
  const weekday day{sys_days{parse_date_value(date, "ODPT date")}};
  if (holidays.count(date) != 0 || day == Sunday) return Category::holiday;
  if (day == Saturday) return Category::saturday;
  return Category::weekday;
}

// What the collection step reads of each timetable answer; the rest of a document (titles,
// notes, flags, destinations) is checked while decoding but not kept.
// An answer is an array of objects (strict::list_of_mappings): an element of another kind is
// refused as the parser meets it.
JsonShape timetable_shape(const char* resource, std::initializer_list<const char*> document_keys,
                          const char* object_key, std::initializer_list<const char*> object_keys) {
  JsonShape objects;
  for (const char* key : object_keys) objects.members.emplace(key, JsonShape{true, {}, {}});
  JsonShape shape;
  for (const char* key : document_keys) shape.members.emplace(key, JsonShape{true, {}, {}});
  shape.members.emplace(object_key, std::move(objects));
  shape.list_of_mappings = resource;
  return shape;
}

JsonShape shape_of(std::string_view resource) {
  static const JsonShape rail =
      timetable_shape("odpt:StationTimetable", {"odpt:station", "odpt:railDirection", "odpt:railway", "odpt:calendar"},
                      "odpt:stationTimetableObject", {"odpt:departureTime"});
  static const JsonShape pole = timetable_shape(
      "odpt:BusstopPoleTimetable", {"odpt:busstopPole", "odpt:busDirection", "odpt:busroute", "odpt:calendar"},
      "odpt:busstopPoleTimetableObject", {"odpt:busroutePattern", "odpt:departureTime"});
  static const JsonShape trips = timetable_shape("odpt:BusTimetable", {"odpt:busroutePattern", "odpt:calendar"},
                                                 "odpt:busTimetableObject", {"odpt:busstopPole", "odpt:departureTime"});
  if (resource == "odpt:StationTimetable") return rail;
  if (resource == "odpt:BusstopPoleTimetable") return pole;
  if (resource == "odpt:BusTimetable") return trips;
  return JsonShape{true, {}, std::string(resource)};
}

struct Request {
  HttpTransport& transport;
  std::string base;
  // The host of the API base, so that no redirect can carry the token elsewhere.
  std::set<std::string> hosts;
  const std::optional<std::string>& token;
  int timeout;

  // The token goes last so that an address cut short in a log still starts with the query.
  Json get(std::string_view resource, QueryParameters parameters) const {
    if (token) {
      strict::register_secret(*token);
      parameters.emplace_back("acl:consumerKey", *token);
    }
    HttpRequest request(query_url(base, resource, parameters), timeout);
    request.maximum_bytes = MAX_GTFS_ZIP_BYTES;
    request.permitted_hosts = hosts;
    // A pole answer can be tens of megabytes; only the fields the route needs are kept.
    Json response = decode_json(transport.get_bytes(request), strict::redact_url(request.url), shape_of(resource),
                                JsonSource::remote);
    strict::list_of_mappings(response, resource);
    return response;
  }
};

}  // namespace

namespace odpt::detail {

bool matches(const Json& document, std::string_view key, const std::optional<std::string>& expected) {
  if (!expected) return true;
  const Json* value = strict::find(document, key);
  if (value == nullptr) return true;
  if (value->is_array()) {
    return std::any_of(value->begin(), value->end(),
                       [&](const Json& element) { return text_equals(&element, *expected); });
  }
  return text_equals(value, *expected);
}

std::optional<std::string> odpt_token(const RouteConfig& route, const Config& config,
                                      const std::map<std::string, std::string>* environment) {
  if (route.api_base.value_or(std::string(ODPT_PUBLIC_BASE)) == ODPT_PUBLIC_BASE) return std::nullopt;
  return read_route_token(route, config, environment);
}

DateValue parse_iso_day(const Json& value, std::string_view context) {
  if (!value.is_string()) throw ProviderError(std::string(context) + " must be ISO date text");
  const std::optional<year_month_day> parsed = parse_iso_date(value.get_ref<const std::string&>());
  if (!parsed) throw ProviderError(std::string(context) + " is not YYYY-MM-DD");
  return date_value(*parsed);
}

std::optional<CalendarKind> calendar_kind(std::string_view calendar) {
  const std::string folded = text::is_valid_utf8(calendar) ? text::case_fold(calendar) : text::ascii_lower(calendar);
  if (folded.find(".specific.") != std::string::npos || folded.find(":specific.") != std::string::npos) {
    return std::nullopt;
  }
  std::string_view last = calendar;
  if (const std::size_t colon = last.rfind(':'); colon != std::string_view::npos) last.remove_prefix(colon + 1);
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
  std::string compact;
  for (const char c : text::ascii_lower(last)) {
    if (c >= 'a' && c <= 'z') compact += c;
  }
  if (compact == "weekday" || compact == "weekdays") return CalendarKind::weekday;
  if (compact == "saturdayholiday" || compact == "saturdayholidays" || compact == "weekendholiday") {
    return CalendarKind::weekend_holiday;
  }
  if (compact == "saturday" || compact == "saturdays") return CalendarKind::saturday;
  if (compact == "holiday" || compact == "holidays" || compact == "sundayholiday" || compact == "sundayholidays" ||
      compact == "sunday") {
    return CalendarKind::holiday;
  }
  return std::nullopt;
}

void collect(const Json& documents, std::string_view object_key, const CollectTarget& target,
             CalendarDepartures& collected) {
  const std::string time_context = std::string(object_key) + ".departureTime";
  std::size_t position = 0;
  for (const Json& document : documents) {
    const std::size_t index = position++;
    if (target.rail) {
      if (!matches(document, "odpt:station", target.station_id) ||
          !matches(document, "odpt:railDirection", target.direction_id) ||
          !matches(document, "odpt:railway", target.line_id)) {
        continue;
      }
    } else if (target.trip_form) {
      if (target.pattern_mode && !text_equals(strict::find(document, "odpt:busroutePattern"), *target.line_id)) {
        continue;
      }
    } else {
      if (!matches(document, "odpt:busstopPole", target.station_id)) continue;
      if (!target.pattern_mode) {
        if (starts_with(target.direction_id, BUS_DIRECTION_PREFIX) &&
            !matches(document, "odpt:busDirection", target.direction_id)) {
          continue;
        }
        if (target.line_id && !matches(document, "odpt:busroute", target.line_id)) continue;
      }
    }
    const Json* calendar = strict::find(document, "odpt:calendar");
    const std::string_view calendar_text =
        calendar != nullptr && calendar->is_string() ? text::trim(calendar->get_ref<const std::string&>()) : "";
    if (calendar_text.empty()) {
      throw ProviderError("ODPT timetable " + std::to_string(index) + " has no calendar");
    }
    const Json* objects_value = strict::find(document, object_key);
    const Json& objects = strict::list_of_mappings(objects_value != nullptr ? *objects_value : null_json(), object_key);

    DepartureList found;
    for (const Json& object : objects) {
      const Json* time = strict::find(object, "odpt:departureTime");
      if (!target.rail) {
        if (target.trip_form) {
          if (!text_equals(strict::find(object, "odpt:busstopPole"), target.station_id)) continue;
        } else if (target.pattern_mode) {
          if (!text_equals(strict::find(object, "odpt:busroutePattern"), *target.line_id)) continue;
        }
        if (time == nullptr || time->is_null() || (time->is_string() && time->get_ref<const std::string&>().empty())) {
          continue;
        }
      }
      found.push_back(parse_departure(time != nullptr ? *time : null_json(), time_context));
    }
    if (!found.empty()) {
      DepartureList& list = collected[std::string(calendar_text)];
      list.insert(list.end(), found.begin(), found.end());
    }
  }
}

RouteData assemble_route(const RouteConfig& route, const CalendarDepartures& collected,
                         const std::map<std::string, std::vector<DateValue>>& specific_days, DateValue coverage_start,
                         DateValue coverage_end, const std::vector<DateValue>& holidays) {
  DepartureList regular[3];  // weekday, saturday, holiday
  CalendarDepartures specific;
  for (const auto& entry : collected) {
    // Not a structured binding: clang 14 refuses a lambda that captures one.
    const std::string& calendar = entry.first;
    const DepartureList& departures = entry.second;
    const std::optional<CalendarKind> kind = calendar_kind(calendar);
    // Named through an init-capture: clang 14 (the fuzz build) cannot capture a structured binding.
    const auto add = [&regular, &listed = departures](int list) {
      regular[list].insert(regular[list].end(), listed.begin(), listed.end());
    };
    if (!kind) {
      specific.emplace(calendar, departures);
    } else if (*kind == CalendarKind::weekday) {
      add(0);
    } else if (*kind == CalendarKind::saturday) {
      add(1);
    } else if (*kind == CalendarKind::holiday) {
      add(2);
    } else {
      add(1);
      add(2);
    }
  }

  // Special days: the departures of every specific calendar that lists the date.
  std::map<DateValue, DepartureList> special;
  for (const auto& [calendar, dates] : specific_days) {
    const auto found = specific.find(calendar);
    if (found == specific.end()) continue;
    for (const DateValue date : dates) {
      DepartureList& day = special[date];
      day.insert(day.end(), found->second.begin(), found->second.end());
    }
  }
  for (auto& [date, departures] : special) {
    departures = departures::normalize_minutes(std::move(departures), "ODPT date " + std::to_string(date));
  }
  static constexpr const char* KIND_NAMES[3] = {"weekday", "saturday", "holiday"};
  for (int i = 0; i < 3; ++i)
    regular[i] = departures::normalize_minutes(std::move(regular[i]), std::string("ODPT ") + KIND_NAMES[i]);

  RouteData data;
  const bool no_regular = regular[0].empty() && regular[1].empty() && regular[2].empty();
  if (no_regular && !special.empty()) {
    // A timetable published only for named days is valid exactly over those days; the days in
    // between have no service.
    data.validity_start = special.begin()->first;
    data.validity_end = special.rbegin()->first;
    const sys_days last{parse_date_value(data.validity_end, "ODPT date")};
    for (sys_days day{parse_date_value(data.validity_start, "ODPT date")}; day <= last; day += days{1}) {
      special.try_emplace(date_value(year_month_day{day}));
    }
  } else {
    data.validity_start = coverage_start;
    data.validity_end = coverage_end;
  }

  const std::set<DateValue> holiday_set(holidays.begin(), holidays.end());
  std::map<DateValue, Category> categories;
  for (const auto& entry : special) categories.emplace(entry.first, day_category(entry.first, holiday_set));
  for (int i = 0; i < 3; ++i) {
    if (!regular[i].empty()) continue;
    std::vector<DepartureList> days_of_kind;
    for (const auto& [date, departures] : special) {
      if (static_cast<int>(categories.at(date)) == i) days_of_kind.push_back(departures);
    }
    if (!days_of_kind.empty()) regular[i] = departures::modal_schedule(days_of_kind);
  }
  if (regular[0].empty() && regular[1].empty() && regular[2].empty()) {
    throw ProviderError("ODPT returned no regular timetable");
  }

  for (const auto& [date, departures] : special) {
    if (departures == regular[static_cast<int>(categories.at(date))]) continue;
    departures::add_exception(data, date, departures, "ODPT");
  }
  departures::check_exception_count(data, "ODPT");

  departures::copy_route_identity(data, route, route.mode == Mode::bus ? MODE_BUS : MODE_RAIL, PROVIDER_ODPT);
  data.weekday = std::move(regular[0]);
  data.saturday = std::move(regular[1]);
  data.holiday = std::move(regular[2]);
  return data;
}

JsonShape answer_shape(std::string_view resource) { return shape_of(resource); }

}  // namespace odpt::detail

RouteData fetch_odpt_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                           DateValue coverage_start, DateValue coverage_end, const std::vector<DateValue>& holidays,
                           const std::map<std::string, std::string>* environment) {
  using namespace odpt::detail;
  const std::string base = route.api_base.value_or(std::string(ODPT_PUBLIC_BASE));
  const std::optional<std::string> token = odpt_token(route, config, environment);

  std::set<std::string> hosts;
  if (const std::optional<url::SplitUrl> split = url::split_url(base)) hosts.insert(split->hostname());
  const Request request{transport, base, std::move(hosts), token, config.timeout};

  CollectTarget target;
  target.rail = route.mode != Mode::bus;
  target.station_id = route.station_id.value_or("");
  target.direction_id = route.direction_id.value_or("");
  target.line_id = route.line_id;
  target.pattern_mode = !target.rail && route.line_id && starts_with(*route.line_id, PATTERN_PREFIX);

  CalendarDepartures collected;
  if (target.rail) {
    QueryParameters parameters{{"odpt:station", target.station_id}, {"odpt:railDirection", target.direction_id}};
    if (route.line_id) parameters.emplace_back("odpt:railway", *route.line_id);
    collect(request.get("odpt:StationTimetable", std::move(parameters)), "odpt:stationTimetableObject", target,
            collected);
  } else {
    QueryParameters parameters{{"odpt:busstopPole", target.station_id}};
    if (route.line_id && !target.pattern_mode) parameters.emplace_back("odpt:busroute", *route.line_id);
    if (starts_with(target.direction_id, BUS_DIRECTION_PREFIX)) {
      parameters.emplace_back("odpt:busDirection", target.direction_id);
    }
    collect(request.get("odpt:BusstopPoleTimetable", std::move(parameters)), "odpt:busstopPoleTimetableObject", target,
            collected);
    if (target.pattern_mode && collected.empty()) {
      CollectTarget trips = target;
      trips.trip_form = true;
      collect(request.get("odpt:BusTimetable", {{"odpt:busroutePattern", *route.line_id}}), "odpt:busTimetableObject",
              trips, collected);
    }
  }
  if (collected.empty()) throw ProviderError("ODPT returned no matching timetable");

  // Every calendar is checked before the first calendar request, so an over-long list fails first.
  for (auto& [calendar, departures] : collected) {
    departures = departures::normalize_minutes(std::move(departures), "ODPT " + calendar);
  }

  // Specific calendars are asked for one after another, in identifier order.
  std::map<std::string, std::vector<DateValue>> specific_days;
  for (const auto& entry : collected) {
    const std::string& calendar = entry.first;
    if (calendar_kind(calendar)) continue;
    const Json response = request.get("odpt:Calendar", {{"owl:sameAs", calendar}});
    const Json* days_value = nullptr;
    bool found = false;
    for (const Json& document : response) {
      const Json* same_as = strict::find(document, "owl:sameAs");
      if (same_as == nullptr || same_as->is_null() || text_equals(same_as, calendar)) {
        days_value = strict::find(document, "odpt:day");
        found = true;
        break;
      }
    }
    if (!found || days_value == nullptr || !days_value->is_array()) {
      throw ProviderError("unknown ODPT calendar without odpt:day: " + calendar);
    }
    std::vector<DateValue>& kept = specific_days[calendar];
    const std::string context = calendar + ".odpt:day";
    for (const Json& day : *days_value) {
      const DateValue date = parse_iso_day(day, context);
      if (date < coverage_start || date > coverage_end) continue;
      if (std::find(kept.begin(), kept.end(), date) == kept.end()) kept.push_back(date);
    }
  }
  return assemble_route(route, collected, specific_days, coverage_start, coverage_end, holidays);
}

}  // namespace kivanto
