#pragma once
// The route list as the setup window edits it: the "routes" array of the configuration document,
// in the order the Palm lists them, at most MAX_ROUTES long. Every rule of the list lives here
// (where a route goes, which row is chosen after a change, the one-level undo of a deletion, what
// a row shows, which routes keep the profile personal), so the window only draws the rows and asks
// the user; the window owns the document and this class works on it in place.
//
// Rows are 0-based positions in the list; route numbers (as the Palm and the messages count them)
// start at 1.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "updater/core/state.hpp"

namespace kivanto::gui {

// What the route table shows for one route: the seven columns in order, and the number column's
// tooltip (empty but for a route whose timetable ends soon). Every other column's tooltip is its
// own text, so a name cut at the column's edge is one hover away.
struct RouteRow {
  static constexpr std::size_t COLUMNS = 7;
  std::array<std::string, COLUMNS> cells;  // "#", 取得元, 種別, 事業者, 路線・系統, 駅・停留所, 方面
  std::string number_tooltip;
};

class RouteList {
 public:
  // The four display names that tell routes apart: operator, line, station, direction.
  using Names = std::array<std::string, 4>;

  explicit RouteList(updater::ConfigDocument& document) : document_(document) {}
  RouteList(const RouteList&) = delete;
  RouteList& operator=(const RouteList&) = delete;

  // The document's route array, created empty when it is missing or not an array (and the
  // document made an object when it is not one).
  updater::ConfigDocument& routes();
  std::size_t size();
  bool empty() { return size() == 0; }
  // No further route may be added: MAX_ROUTES are listed.
  bool full();
  // The route at `row`, or nullptr for none or a row outside the list.
  const updater::ConfigDocument* at(std::optional<int> row);

  // Appends and returns the new route's row (the last).
  int append(updater::ConfigDocument entry);
  // Replaces the route at `row` (inside the list).
  void replace(int row, updater::ConfigDocument entry);
  // Removes the route at `row` and keeps it for undo(); returns the row to choose afterwards: the
  // same position, the new last row when the last was removed, nothing when the list is empty.
  // Nothing happens for a row outside the list.
  std::optional<int> remove(int row);
  // Swaps the route at `row` with its neighbour `step` rows away; the route's new row, or nothing
  // (and no change) when that neighbour is outside the list.
  std::optional<int> move(int row, int step);
  // Puts the last removed route back where it was (at the end when the list has become shorter)
  // and returns its row; nothing when there is nothing to undo. The caller applies the route
  // limit first.
  std::optional<int> undo();
  bool can_undo() const { return removed_.has_value(); }

  // The row of a route number (1-based), when the list holds it.
  std::optional<int> row_of(int route_number);
  // Route numbers that may only be built for personal use (no "publication_policy" of
  // "public_allowed"): while any is listed, the profile cannot be "public".
  std::vector<int> personal_only_routes();

  // Where the last update's timetables end, by the route's names: told by the update as each
  // route is done, forgotten when a new update starts.
  void clear_validity() { validity_ends_.clear(); }
  void record_validity(const Names& names, std::int64_t validity_end) { validity_ends_[names] = validity_end; }
  // The table's rows; a route whose timetable ends within two weeks of `today` shows "⚠" after
  // its number, with the date in the number's tooltip.
  std::vector<RouteRow> rows(std::chrono::year_month_day today);
  // One note per such route ("#2 の時刻表は2027-01-10まで"), in list order.
  std::vector<std::string> ending_notes(std::chrono::year_month_day today);

 private:
  std::optional<std::int64_t> ending_soon(const updater::ConfigDocument& route,
                                          std::chrono::year_month_day today) const;

  updater::ConfigDocument& document_;
  struct Removed {
    updater::ConfigDocument route;
    int row = 0;
  };
  std::optional<Removed> removed_;
  std::map<Names, std::int64_t> validity_ends_;
};

// A route's string member, or "" when it is missing or not a string.
std::string route_member(const updater::ConfigDocument& route, const char* key);

}  // namespace kivanto::gui
