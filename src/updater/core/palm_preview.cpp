/*
 * Builds the day preview of one configured route out of the last written database and turns it
 * into display lines. The route's four names are first cut to the handheld's stored form, because
 * the database holds only cut names and matching compares exact text. A matched route then has its
 * day computed from the database, and the two text functions read nothing but the finished
 * preview. Its state decides which other fields carry meaning, so they check it before the day's
 * fields.
 */
#include "updater/core/palm_preview.hpp"

#include <chrono>

#include "core/errors.hpp"
#include "core/pdb.hpp"

namespace kivanto::updater {
namespace {

// The writer's field: 24 bytes, the last always NUL.
constexpr std::size_t NAME_FIELD_WIDTH = 24;

// A missing key, a value that is not a string and a route that is not an object all give an empty
// string, so a half-filled configuration entry does not throw here.
std::string member(const ConfigDocument& route, const char* key) {
  if (!route.is_object()) return {};
  const auto found = route.find(key);
  if (found == route.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// A name that could not be stored never matches, even if its raw text happens to equal the stored
// one.
bool same_names(const RouteData& stored, const std::array<HandheldName, 4>& names) {
  return names[0].valid && names[1].valid && names[2].valid && names[3].valid &&
         stored.operator_name == names[0].text && stored.line == names[1].text && stored.station == names[2].text &&
         stored.direction == names[3].text;
}

std::string_view japanese_weekday(DateValue date) {
  static constexpr std::string_view names[] = {"日", "月", "火", "水", "木", "金", "土"};
  const auto day = parse_date_value(date, "date");
  // c_encoding counts from Sunday as 0, which is the order of the table: 2027-01-10 gives 0 and so
  // "日".
  return names[std::chrono::weekday{std::chrono::sys_days(day)}.c_encoding()];
}

std::string_view category_word(DayCategory category) {
  switch (category) {
    case DayCategory::weekday:
      return "平日";
    case DayCategory::saturday:
      return "土曜";
    case DayCategory::holiday:
      break;
  }
  return "休日";
}

}  // namespace

// Encodes into the fixed field and decodes it again, so the result is exactly what survives
// storage.
HandheldName handheld_name(std::string_view configured) {
  HandheldName name;
  try {
    const std::string field =
        payload::detail::fixed_text(configured, payload::detail::TextEncoding::cp932, NAME_FIELD_WIDTH, "name");
    name.text = payload::detail::decode_fixed(field, payload::detail::TextEncoding::cp932, "name");
    // Compares the decoded text with the configured one, not with the field, whose size includes
    // padding.
    name.cut = name.text.size() < configured.size();
  } catch (const ValidationError&) {
    // The configured text is kept for display, but valid bars it from matching.
    name.text = std::string(configured);
    name.valid = false;
  }
  return name;
}

PalmPreview palm_preview(const std::optional<DatabaseData>& database, const ConfigDocument& route, int route_number,
                         DateValue date) {
  PalmPreview preview;
  preview.date = date;
  const char* keys[] = {"operator", "line", "station", "direction"};
  // Filled before the database check, so the names can be shown even when there is no database.
  for (std::size_t i = 0; i < preview.names.size(); ++i) preview.names[i] = handheld_name(member(route, keys[i]));
  if (!database) return preview;
  preview.coverage_start = database->coverage_start;
  preview.coverage_end = database->coverage_end;
  const auto& routes = database->routes;
  // The route count stands for "not found", as no index can equal it.
  std::size_t found = routes.size();
  // The same position is tried first, so that of two routes with identical names each finds its
  // own. Route number 3 tests index 2; a number outside 1 to the route count goes straight to the
  // search.
  if (route_number >= 1 && static_cast<std::size_t>(route_number) <= routes.size() &&
      same_names(routes[static_cast<std::size_t>(route_number - 1)], preview.names)) {
    found = static_cast<std::size_t>(route_number - 1);
  } else {
    for (std::size_t i = 0; i < routes.size(); ++i) {
      if (same_names(routes[i], preview.names)) {
        found = i;
        break;
      }
    }
  }
  if (found == routes.size()) {
    preview.state = PalmPreview::State::not_in_database;
    return preview;
  }
  const DayTimetable day = timetable_of_day(*database, date);
  // The day's routes are read by the database index, not by the configured position, which may
  // differ after routes were reordered.
  const RouteDay& route_day = day.routes.at(found);
  preview.state = PalmPreview::State::shown;
  preview.database_route = static_cast<int>(found) + 1;
  preview.category = day.category;
  preview.public_holiday = is_public_holiday(*database, date);
  preview.reason = route_day.reason;
  preview.profile = route_day.profile;
  preview.departures.reserve(route_day.departures.size());
  for (const Departure departure : route_day.departures) preview.departures.push_back(format_departure(departure));
  return preview;
}

std::optional<DatabaseData> read_last_database(const std::filesystem::path& directory) {
  try {
    return read_pdb_file(output_path(directory));
  } catch (const std::exception&) {
    // Missing, unreadable or not a database: the panel says there is none to show.
    return std::nullopt;
  }
}

std::string preview_day_heading(const PalmPreview& preview) {
  std::string heading = format_date_value(preview.date) + " (" + std::string(japanese_weekday(preview.date)) + ")";
  // Without a matched route the category still holds its default, so the heading stops after the
  // weekday.
  if (preview.state != PalmPreview::State::shown) return heading;
  heading += " " + std::string(category_word(preview.category));
  // A public holiday that falls on a Sunday is marked "（祝日）", since that flag is tested first.
  if (preview.category == DayCategory::holiday) heading += preview.public_holiday ? "（祝日）" : "（日曜）";
  return heading;
}

std::string preview_reason_text(const PalmPreview& preview) {
  switch (preview.state) {
    case PalmPreview::State::no_database:
      return "データベースはまだありません（「今すぐ更新」で作成されます）";
    case PalmPreview::State::not_in_database:
      return "この路線はまだデータベースにありません（「今すぐ更新」で書き込まれます）";
    case PalmPreview::State::shown:
      break;
  }
  const std::string count = std::to_string(preview.departures.size()) + "本";
  switch (preview.reason) {
    case DayReason::regular:
      // A day that runs this timetable without departures reads "発車なし" instead of "0本".
      return std::string(category_word(preview.category)) + "ダイヤ " +
             (preview.departures.empty() ? std::string("発車なし") : count);
    case DayReason::special_profile:
      return "特別ダイヤ" + std::to_string(preview.profile) + " " +
             (preview.departures.empty() ? std::string("発車なし") : count);
    case DayReason::no_service:
      return "この日は運休です";
    case DayReason::outside_coverage:
      break;
  }
  return "この日はデータベースの収録期間外です（" + format_date_value(preview.coverage_start) + "〜" +
         format_date_value(preview.coverage_end) + "）";
}

}  // namespace kivanto::updater
