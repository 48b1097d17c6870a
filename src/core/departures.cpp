#include "core/departures.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {

namespace {

ValidationError departure_error(std::string_view context, std::string_view ending) {
  std::string message(context);
  message += ending;
  return ValidationError(message);
}

}  // namespace

Departure parse_departure(std::string_view value, std::string_view context) {
  const std::optional<std::u32string> decoded = text::decode_utf8(value);
  if (!decoded) throw departure_error(context, " must be HH:MM");
  std::u32string_view rest(*decoded);
  while (!rest.empty() && text::is_unicode_whitespace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && text::is_unicode_whitespace(rest.back())) rest.remove_suffix(1);

  // Reads exactly `count` digits at `at` as a number; nullopt when any is not a digit.
  const auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    int result = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      const std::optional<int> digit = text::decimal_digit_value(rest[i]);
      if (!digit) return std::nullopt;
      result = result * 10 + *digit;
    }
    return result;
  };
  // Only the ASCII colon separates; the hour may have one or two digits.
  const std::size_t colon = rest.find(U':');
  if (colon != 1 && colon != 2) throw departure_error(context, " must be HH:MM");
  const std::size_t after = rest.size() - colon - 1;
  if (after != 2 && !(after == 5 && rest[colon + 3] == U':')) throw departure_error(context, " must be HH:MM");
  const std::optional<int> hour = number(0, colon);
  const std::optional<int> minute = number(colon + 1, 2);
  const std::optional<int> seconds = after == 5 ? number(colon + 4, 2) : std::optional<int>(0);
  if (!hour || !minute || !seconds) throw departure_error(context, " must be HH:MM");
  if (*hour > 29 || *minute > 59 || *seconds != 0) {
    throw departure_error(context, " must be 00:00 through 29:59 at :00 seconds");
  }
  return *hour * 60 + *minute;
}

Departure parse_departure(const Json& value, std::string_view context) {
  if (!value.is_string()) throw departure_error(context, " must be text");
  return parse_departure(std::string_view(value.get_ref<const std::string&>()), context);
}

Departure parse_departure(const std::string& value, std::string_view context) {
  return parse_departure(std::string_view(value), context);
}

Departure parse_departure(const char* value, std::string_view context) {
  return parse_departure(std::string_view(value), context);
}

namespace departures {

DepartureList normalize_minutes(DepartureList values, std::string_view context) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.size() > static_cast<std::size_t>(MAX_DEPARTURES)) {
    throw departure_error(context, " contains more than " + std::to_string(MAX_DEPARTURES) + " departures");
  }
  if (!values.empty() && (values.front() < 0 || values.back() > MAX_DEPARTURE_VALUE)) {
    throw departure_error(context, " contains an invalid departure");
  }
  return values;
}

int route_policy_flags(const RouteConfig& route) {
  int flags = 0;
  if (route.publication_policy == PublicationPolicy::personal_only) flags |= POLICY_PERSONAL_ONLY;
  if (route.license_class == LicenceClass::challenge) flags |= POLICY_CHALLENGE;
  return flags;
}

void copy_route_identity(RouteData& data, const RouteConfig& route, int mode, int provider_mask) {
  data.mode = mode;
  data.provider_mask = provider_mask;
  data.policy_flags = route_policy_flags(route);
  data.operator_name = route.operator_name;
  data.line = route.line;
  data.station = route.station;
  data.direction = route.direction;
  data.source = route.source;
}

void add_exception(RouteData& data, DateValue date, const DepartureList& departures, std::string_view source) {
  int profile = 0;
  if (!departures.empty()) {
    const auto known = std::find(data.special_profiles.begin(), data.special_profiles.end(), departures);
    if (known == data.special_profiles.end()) {
      if (data.special_profiles.size() >= static_cast<std::size_t>(MAX_SPECIAL_PROFILES)) {
        throw ValidationError(std::string(source) + " needs too many special timetable profiles");
      }
      data.special_profiles.push_back(departures);
      profile = static_cast<int>(data.special_profiles.size());
    } else {
      profile = static_cast<int>(known - data.special_profiles.begin()) + 1;
    }
  }
  data.exceptions.push_back(ExceptionEntry{date, profile});
}

void check_exception_count(const RouteData& data, std::string_view source) {
  if (data.exceptions.size() > static_cast<std::size_t>(MAX_EXCEPTION_DATES)) {
    throw ValidationError(std::string(source) + " has too many exception dates");
  }
}

DepartureList modal_schedule(const std::vector<DepartureList>& schedules) {
  // std::map orders lists exactly as ties are broken: element by element, a prefix first.
  std::map<DepartureList, std::size_t> counts;
  for (const DepartureList& schedule : schedules) ++counts[schedule];
  const DepartureList* best = nullptr;
  std::size_t best_count = 0;
  for (const auto& [schedule, count] : counts) {
    if (count > best_count) {
      best = &schedule;
      best_count = count;
    }
  }
  return best == nullptr ? DepartureList{} : *best;
}

}  // namespace departures
}  // namespace kivanto
