#include "show/show_command.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "core/command_failure.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "core/provider.hpp"
#include "core/timetable_day.hpp"
#include "core/version.hpp"

namespace kivanto::show {

namespace {

constexpr const char* PROGRAM_NAME = "kivanto-show";
// Departures per line of the readable day view: short enough for a terminal of 80 columns.
constexpr std::size_t DEPARTURES_PER_LINE = 12;

using std::chrono::sys_days;
using std::chrono::year_month_day;

sys_days calendar_day(DateValue date) { return sys_days{parse_date_value(date, "date")}; }

std::string_view weekday_name(DateValue date) {
  static constexpr std::string_view names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return names[std::chrono::weekday{calendar_day(date)}.c_encoding()];
}

std::string dated(DateValue date) { return format_date_value(date) + " " + std::string(weekday_name(date)); }

std::string_view mode_name(int mode) {
  switch (mode) {
    case MODE_RAIL:
      return "rail";
    case MODE_BUS:
      return "bus";
    case MODE_CSV:
      return "csv";
  }
  return "unknown";
}

std::vector<std::string> provider_names(int mask) {
  std::vector<std::string> found;
  for (const ProviderSpelling& row : PROVIDERS) {
    if ((mask & row.bit) != 0) found.emplace_back(row.name);
  }
  return found;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Policy flags as the readable view words them, and as the JSON view names them.
std::vector<std::string> policy_words(int flags) {
  std::vector<std::string> words;
  if ((flags & POLICY_PERSONAL_ONLY) != 0) words.emplace_back("personal use only");
  if ((flags & POLICY_CHALLENGE) != 0) words.emplace_back("ODPT Challenge 2026 data, usable until 2027-03-14");
  return words;
}

std::vector<std::string> policy_names(int flags) {
  std::vector<std::string> names;
  if ((flags & POLICY_PERSONAL_ONLY) != 0) names.emplace_back("personal_only");
  if ((flags & POLICY_CHALLENGE) != 0) names.emplace_back("challenge");
  return names;
}

// The generation time (Palm seconds, UTC-based) as a Tokyo wall-clock time: "2026-04-01 09:30:00".
std::string tokyo_time(std::int64_t palm_seconds) {
  const std::chrono::sys_seconds instant{std::chrono::seconds{palm_seconds - PALM_UNIX_EPOCH_DELTA}};
  const auto tokyo = instant + std::chrono::minutes{TOKYO_OFFSET_MINUTES};
  const auto day = std::chrono::floor<std::chrono::days>(tokyo);
  const std::chrono::hh_mm_ss clock{tokyo - day};
  const year_month_day date{day};
  std::string text = format_date_value(date_value(date)) + " ";
  const auto two = [](long long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  text += two(clock.hours().count()) + ":" + two(clock.minutes().count()) + ":" + two(clock.seconds().count());
  return text;
}

Json departure_texts(const DepartureList& list) {
  Json texts = Json::array();
  for (const Departure value : list) texts.push_back(format_departure(value));
  return texts;
}

std::string route_title(const RouteData& route) {
  return route.operator_name + " / " + route.line + " / " + route.station + " / " + route.direction;
}

void write_departures(std::ostream& out, const DepartureList& list, std::string_view indent) {
  for (std::size_t i = 0; i < list.size(); i += DEPARTURES_PER_LINE) {
    out << indent;
    for (std::size_t k = i; k < list.size() && k < i + DEPARTURES_PER_LINE; ++k) {
      out << (k == i ? "" : " ") << format_departure(list[k]);
    }
    out << '\n';
  }
}

std::string count_of(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string category_text(const DatabaseData& data, const DayTimetable& day) {
  std::string text(day_category_name(day.category));
  if (day.category == DayCategory::holiday) {
    text += is_public_holiday(data, day.date) ? " (public holiday)" : " (Sunday)";
  }
  return text;
}

std::string why_text(const DayTimetable& day, const RouteDay& route) {
  switch (route.reason) {
    case DayReason::regular:
      return std::string(day_category_name(day.category)) + " timetable";
    case DayReason::special_profile:
      return "special profile " + std::to_string(route.profile) + " (exception date)";
    case DayReason::no_service:
      return "no service (exception date, profile 0)";
    case DayReason::outside_coverage:
      return "no data: outside the coverage";
  }
  return "";
}

// Dates as date values, `days` of them from `first`.
std::vector<DateValue> day_range(DateValue first, int days) {
  std::vector<DateValue> dates;
  const sys_days start = calendar_day(first);
  for (int i = 0; i < days; ++i) dates.push_back(date_value(year_month_day{start + std::chrono::days{i}}));
  return dates;
}

}  // namespace

std::string summary_text(const DatabaseData& data) {
  std::ostringstream out;
  out << "Generated: " << tokyo_time(data.generated_seconds) << " Tokyo time (Palm seconds " << data.generated_seconds
      << ")\n";
  const auto covered = (calendar_day(data.coverage_end) - calendar_day(data.coverage_start)).count() + 1;
  out << "Coverage: " << format_date_value(data.coverage_start) << " to " << format_date_value(data.coverage_end)
      << " (" << count_of(static_cast<std::size_t>(covered), "day", "days") << ")\n";
  out << "Holidays: " << data.holidays.size() << '\n';
  for (const DateValue holiday : data.holidays) out << "  " << dated(holiday) << '\n';
  out << "Providers: " << joined(provider_names(data.provider_mask), ", ") << '\n';
  out << "Routes: " << data.routes.size() << '\n';
  for (std::size_t index = 0; index < data.routes.size(); ++index) {
    const RouteData& route = data.routes[index];
    const std::vector<std::string> policy = policy_words(route.policy_flags);
    out << '\n' << "Route " << index + 1 << '\n';
    out << "  Mode: " << mode_name(route.mode) << (route.mode == MODE_CSV ? " (local CSV timetable)" : "") << '\n';
    out << "  Operator: " << route.operator_name << '\n';
    out << "  Line: " << route.line << '\n';
    out << "  Station: " << route.station << '\n';
    out << "  Direction: " << route.direction << '\n';
    out << "  Source: " << route.source << " (" << joined(provider_names(route.provider_mask), ", ") << ")\n";
    out << "  Policy: " << (policy.empty() ? std::string("none") : joined(policy, "; ")) << '\n';
    out << "  Departures: weekday " << route.weekday.size() << ", saturday " << route.saturday.size() << ", holiday "
        << route.holiday.size() << '\n';
    out << "  Special profiles: " << route.special_profiles.size() << '\n';
    for (std::size_t k = 0; k < route.special_profiles.size(); ++k) {
      const DepartureList& profile = route.special_profiles[k];
      out << "    profile " << k + 1 << ": " << count_of(profile.size(), "departure", "departures");
      if (!profile.empty()) {
        out << ", " << format_departure(profile.front()) << " to " << format_departure(profile.back());
      }
      out << '\n';
    }
    out << "  Exception dates: " << route.exceptions.size() << '\n';
    for (const ExceptionEntry& exception : route.exceptions) {
      out << "    " << dated(exception.date) << ": "
          << (exception.profile == 0 ? std::string("no service (profile 0)")
                                     : "profile " + std::to_string(exception.profile))
          << '\n';
    }
  }
  return out.str();
}

Json summary_json(const DatabaseData& data) {
  Json document = Json::object();
  std::string generated = tokyo_time(data.generated_seconds);
  generated[10] = 'T';
  document["generated"] = generated + "+09:00";
  document["generated_palm_seconds"] = data.generated_seconds;
  document["coverage"] = {{"start", format_date_value(data.coverage_start)},
                          {"end", format_date_value(data.coverage_end)}};
  Json holidays = Json::array();
  for (const DateValue holiday : data.holidays) holidays.push_back(format_date_value(holiday));
  document["holidays"] = holidays;
  document["providers"] = provider_names(data.provider_mask);
  Json routes = Json::array();
  for (std::size_t index = 0; index < data.routes.size(); ++index) {
    const RouteData& route = data.routes[index];
    Json profiles = Json::array();
    for (std::size_t k = 0; k < route.special_profiles.size(); ++k) {
      profiles.push_back({{"profile", k + 1}, {"departures", departure_texts(route.special_profiles[k])}});
    }
    Json exceptions = Json::array();
    for (const ExceptionEntry& exception : route.exceptions) {
      exceptions.push_back({{"date", format_date_value(exception.date)}, {"profile", exception.profile}});
    }
    const std::vector<std::string> providers = provider_names(route.provider_mask);
    routes.push_back(
        {{"route", index + 1},
         {"mode", mode_name(route.mode)},
         {"operator", route.operator_name},
         {"line", route.line},
         {"station", route.station},
         {"direction", route.direction},
         {"source", route.source},
         {"provider", providers.empty() ? std::string() : providers.front()},
         {"policy_flags", route.policy_flags},
         {"policy", policy_names(route.policy_flags)},
         {"counts",
          {{"weekday", route.weekday.size()}, {"saturday", route.saturday.size()}, {"holiday", route.holiday.size()}}},
         {"weekday", departure_texts(route.weekday)},
         {"saturday", departure_texts(route.saturday)},
         {"holiday", departure_texts(route.holiday)},
         {"special_profiles", profiles},
         {"exceptions", exceptions}});
  }
  document["routes"] = routes;
  return document;
}

std::string days_text(const DatabaseData& data, DateValue first, int days) {
  std::ostringstream out;
  bool first_day = true;
  for (const DateValue date : day_range(first, days)) {
    const DayTimetable day = timetable_of_day(data, date);
    if (!first_day) out << '\n';
    first_day = false;
    out << dated(date) << ": " << category_text(data, day) << '\n';
    if (!day.in_coverage) {
      out << "  outside the coverage " << format_date_value(data.coverage_start) << " to "
          << format_date_value(data.coverage_end) << ": the database says nothing about this day\n";
    }
    for (std::size_t index = 0; index < day.routes.size(); ++index) {
      const RouteDay& route = day.routes[index];
      out << "  " << index + 1 << ". " << route_title(data.routes[index]) << '\n';
      out << "     " << why_text(day, route);
      if (route.in_service()) {
        out << (route.departures.empty() ? std::string(": no departures")
                                         : ", " + count_of(route.departures.size(), "departure", "departures"));
      }
      out << '\n';
      write_departures(out, route.departures, "     ");
    }
  }
  return out.str();
}

Json days_json(const DatabaseData& data, DateValue first, int days) {
  Json listed = Json::array();
  for (const DateValue date : day_range(first, days)) {
    const DayTimetable day = timetable_of_day(data, date);
    Json routes = Json::array();
    for (std::size_t index = 0; index < day.routes.size(); ++index) {
      const RouteDay& route = day.routes[index];
      Json shown = {{"route", index + 1},
                    {"departures", departure_texts(route.departures)},
                    {"in_service", route.in_service()},
                    {"reason", day_reason_name(route.reason)}};
      if (route.reason == DayReason::special_profile) shown["profile"] = route.profile;
      routes.push_back(shown);
    }
    listed.push_back({{"date", format_date_value(date)},
                      {"category", day_category_name(day.category)},
                      {"weekday", weekday_name(date)},
                      {"public_holiday", is_public_holiday(data, date)},
                      {"in_coverage", day.in_coverage},
                      {"routes", routes}});
  }
  return Json{{"days", listed}};
}

namespace {

struct Options {
  std::string path;
  std::string date;
  int days = 1;
  bool json = false;
};

// "YYYY-MM-DD" with ASCII digits only, a real date from year 1 through 9999.
std::optional<DateValue> read_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  DateValue value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  try {
    parse_date_value(value, "date");
  } catch (const ValidationError&) {
    return std::nullopt;
  }
  return value;
}

std::string render(const Options& options, const DatabaseData& data) {
  if (options.date.empty()) {
    return options.json ? summary_json(data).dump(2, ' ', false) + "\n" : summary_text(data);
  }
  const DateValue first = *read_date(options.date);
  return options.json ? days_json(data, first, options.days).dump(2, ' ', false) + "\n"
                      : days_text(data, first, options.days);
}

}  // namespace

int run_show(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Shows what the handheld will show from a timetable database file (KivantoData.pdb): "
      "a summary, or the departures of chosen days.",
      PROGRAM_NAME};
  Options options;
  app.add_option("PATH", options.path, "the database file")->required();
  CLI::Option* date =
      app.add_option("--date", options.date, "show the departures from this day on")
          ->type_name("YYYY-MM-DD")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->check(CLI::Validator(
              [](std::string& value) { return read_date(value) ? std::string() : "must be a date YYYY-MM-DD"; }, ""));
  app.add_option("--days", options.days, "number of days to show (1 through 400)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::Range(1, MAX_DAYS))
      ->needs(date)
      ->capture_default_str();
  app.add_flag("--json", options.json, "print one JSON document");
  app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + std::string(VERSION),
                       "print the program's version and exit");
  try {
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
    if (!options.date.empty()) {
      // The last day shown must still be a date the system can name.
      const auto last =
          sys_days{parse_date_value(*read_date(options.date), "date")} + std::chrono::days{options.days - 1};
      if (year_month_day{last}.year() > std::chrono::year{9999}) {
        throw CLI::ValidationError("--days", "the days shown must end by 9999-12-31");
      }
    }
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    out.flush();
    return 0;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    out.flush();
    return 0;
  } catch (const CLI::ParseError& error) {
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    if (formatter) err << formatter->make_usage(&app, PROGRAM_NAME);
    err << PROGRAM_NAME << ": error: " << error.what() << '\n';
    err.flush();
    return 2;
  }
  return run_reporting_failure(err, [&] {
    // Rendered whole before anything is printed, so a failed run prints nothing on out.
    const std::string shown = render(options, read_pdb_file(options.path));
    out << shown;
    out.flush();
    return 0;
  });
}

int show_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return run_show(arguments, std::cout, std::cerr);
}

}  // namespace kivanto::show
