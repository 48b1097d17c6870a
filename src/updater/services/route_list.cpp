/*
 * Edits the "routes" array inside a ConfigDocument held by reference, and turns it into table rows
 * and notes. The members reach the array through routes(), which first repairs the document's
 * shape, so even a read such as size() can write to the document. End dates live apart from the
 * routes, in a map keyed by display names, so moving or deleting a route leaves them intact.
 * Nothing is locked; calls must not overlap.
 */
#include "updater/services/route_list.hpp"

#include <algorithm>
#include <utility>

#include "core/payload.hpp"
#include "updater/core/feed_validity.hpp"

namespace kivanto::gui {

using updater::ConfigDocument;

std::string route_member(const ConfigDocument& route, const char* key) {
  if (!route.is_object()) return {};
  const auto found = route.find(key);
  if (found == route.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

namespace {

// The order must match the keys given to record_validity, or the lookup misses. Routes with the
// same four names share one recorded date.
RouteList::Names names_of(const ConfigDocument& route) {
  return {route_member(route, "operator"), route_member(route, "line"), route_member(route, "station"),
          route_member(route, "direction")};
}

// Provider names are ASCII ("csv", "jreast"); the table shows them in capitals.
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    // Plain ASCII arithmetic ignores the locale and leaves the bytes of multi-byte UTF-8
    // characters alone.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

ConfigDocument& RouteList::routes() {
  if (!document_.is_object()) document_ = ConfigDocument::object();
  auto found = document_.find("routes");
  if (found == document_.end() || !found->is_array()) {
    // Replaces a "routes" of the wrong type as well as adding a missing one. Adding a member may
    // move the others, so the array is looked up again by key.
    document_["routes"] = ConfigDocument::array();
    return document_["routes"];
  }
  return *found;
}

std::size_t RouteList::size() { return routes().size(); }

bool RouteList::full() { return size() >= static_cast<std::size_t>(MAX_ROUTES); }

// The pointer leads into the array itself; use it before the next append, removal or undo, which
// may move the elements.
const ConfigDocument* RouteList::at(std::optional<int> row) {
  if (!row || *row < 0 || static_cast<std::size_t>(*row) >= size()) return nullptr;
  return &routes()[static_cast<std::size_t>(*row)];
}

// The limit is not enforced here, so full() has to be asked beforehand.
int RouteList::append(ConfigDocument entry) {
  ConfigDocument& list = routes();
  list.push_back(std::move(entry));
  return static_cast<int>(list.size()) - 1;
}

void RouteList::replace(int row, ConfigDocument entry) {
  if (row < 0 || static_cast<std::size_t>(row) >= size()) return;
  routes()[static_cast<std::size_t>(row)] = std::move(entry);
}

std::optional<int> RouteList::remove(int row) {
  ConfigDocument& list = routes();
  if (row < 0 || static_cast<std::size_t>(row) >= list.size()) return std::nullopt;
  // Copied before the erase destroys the element. An earlier removal is overwritten, which keeps
  // the undo one level deep.
  removed_ = Removed{list[static_cast<std::size_t>(row)], row};
  list.erase(static_cast<std::size_t>(row));
  const int count = static_cast<int>(list.size());
  if (count == 0) return std::nullopt;
  // With three routes, removing row 2 leaves a count of 2 and gives min(2, 1) = 1; removing row 0
  // gives 0, the route that moved up.
  return std::min(row, count - 1);
}

std::optional<int> RouteList::move(int row, int step) {
  ConfigDocument& list = routes();
  const int count = static_cast<int>(list.size());
  const int target = row + step;
  if (row < 0 || row >= count || target < 0 || target >= count) return std::nullopt;
  // An exchange, not a shift: a step of 2 would leave the row in between where it is.
  std::swap(list[static_cast<std::size_t>(row)], list[static_cast<std::size_t>(target)]);
  return target;
}

std::optional<int> RouteList::undo() {
  if (!removed_) return std::nullopt;
  ConfigDocument& list = routes();
  // The upper bound is the size, not size - 1, because inserting at the end is valid: a remembered
  // row 4 in a list of two becomes 2.
  const int row = std::clamp(removed_->row, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + row, std::move(removed_->route));
  // Without this a second undo would insert the moved-from route.
  removed_.reset();
  return row;
}

std::optional<int> RouteList::row_of(int route_number) {
  if (route_number < 1 || static_cast<std::size_t>(route_number) > size()) return std::nullopt;
  return route_number - 1;
}

std::vector<int> RouteList::personal_only_routes() {
  std::vector<int> numbers;
  const ConfigDocument& list = routes();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A route without a policy is personal_only by default.
    if (route_member(list[i], "publication_policy") != "public_allowed") numbers.push_back(static_cast<int>(i) + 1);
  }
  return numbers;
}

std::optional<std::int64_t> RouteList::ending_soon(const ConfigDocument& route,
                                                   std::chrono::year_month_day today) const {
  if (validity_ends_.empty()) return std::nullopt;
  const auto found = validity_ends_.find(names_of(route));
  // Nearness is judged at each call, so a warning can appear on a later day without a new update.
  if (found == validity_ends_.end() || !updater::validity_ends_soon(found->second, today)) return std::nullopt;
  return found->second;
}

std::vector<RouteRow> RouteList::rows(std::chrono::year_month_day today) {
  std::vector<RouteRow> rows;
  const ConfigDocument& list = routes();
  rows.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ConfigDocument& route = list[i];
    const int number = static_cast<int>(i) + 1;
    RouteRow row;
    // The order must match the columns of RouteRow. A missing or unknown mode is shown as a bus.
    row.cells = {std::to_string(number),
                 upper_ascii(route_member(route, "provider")),
                 route_member(route, "mode") == "rail" ? "鉄道" : "バス",
                 route_member(route, "operator"),
                 route_member(route, "line"),
                 route_member(route, "station"),
                 route_member(route, "direction")};
    if (const auto end = ending_soon(route, today)) {
      row.cells[0] += " ⚠";
      row.number_tooltip = updater::route_validity_note(number, *end);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Uses the same test and numbering as rows(), so for the same date the notes match the marked
// rows.
std::vector<std::string> RouteList::ending_notes(std::chrono::year_month_day today) {
  std::vector<std::string> notes;
  const ConfigDocument& list = routes();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (const auto end = ending_soon(list[i], today)) {
      notes.push_back(updater::route_validity_note(static_cast<int>(i) + 1, *end));
    }
  }
  return notes;
}

}  // namespace kivanto::gui
