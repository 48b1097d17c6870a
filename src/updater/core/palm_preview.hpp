#pragma once
// What the handheld will show for one configured route on one date, read from the last written
// database with the handheld's own day reading (core/timetable_day.hpp, as kivanto-show reads
// it). No Qt here; the setup window's panel only lays this out.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload.hpp"
#include "core/timetable_day.hpp"
#include "updater/core/state.hpp"

namespace kivanto::updater {

// One display text as the handheld stores it: at most 23 bytes of CP932, cut at a character.
struct HandheldName {
  std::string text;   // what the handheld shows
  bool cut = false;   // the configured text was longer
  bool valid = true;  // false: the text cannot be stored at all (empty or not CP932)
};

// The text cut as the database writer cuts it.
HandheldName handheld_name(std::string_view configured);

struct PalmPreview {
  enum class State {
    no_database,      // no database has been written yet (or it cannot be read)
    not_in_database,  // the database holds no route with these names: not updated since it was added
    shown,            // the day below
  };
  State state = State::no_database;
  // operator, line, station, direction
  std::array<HandheldName, 4> names;
  int database_route = 0;  // 1-based position in the database when shown
  DateValue date = 0;
  DayCategory category = DayCategory::weekday;
  bool public_holiday = false;
  DayReason reason = DayReason::regular;
  int profile = 0;
  std::vector<std::string> departures;  // "05:07", "24:10"
  DateValue coverage_start = 0;
  DateValue coverage_end = 0;
};

// `route` is one entry of the configuration's routes (its position `route_number`, 1-based);
// `database` the parsed last database, or nothing. The database route is the one at the same
// position when its four names are the route's as cut, else the first with those names.
PalmPreview palm_preview(const std::optional<DatabaseData>& database, const ConfigDocument& route, int route_number,
                         DateValue date);

// The last written database of the state directory, or nothing when there is none or it is not
// valid. Reads the file: not for the window's own thread.
std::optional<DatabaseData> read_last_database(const std::filesystem::path& directory);

// The Japanese lines the panel shows under the names: the day's category ("2027-01-10 (日) 休日
// (日曜)"), what the route runs and why ("休日ダイヤ 114本", "この日は運休です", ...).
std::string preview_day_heading(const PalmPreview& preview);
std::string preview_reason_text(const PalmPreview& preview);

}  // namespace kivanto::updater
