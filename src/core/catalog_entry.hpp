#pragma once
// One row of a route picker. The ODPT and GTFS pickers both produce these, and the updater turns
// the chosen row into a configuration route; a plain value, compared by all its fields.

#include <chrono>
#include <optional>
#include <string>

namespace kivanto {

struct CatalogEntry {
  std::string mode;           // "rail" or "bus"
  std::string operator_name;  // the "operator" field; "operator" is a C++ keyword
  std::string line;
  std::string station;
  std::string direction;
  std::string operator_id;
  std::string line_id;
  std::string station_id;
  std::string direction_id;  // may be empty (all directions, or not yet resolved)
  int variant_count = 1;     // route patterns merged into the row
  std::string catalog_note;
  // The last day the row's feed runs, where the source tells it (a GTFS feed does); none: no known end.
  std::optional<std::chrono::year_month_day> valid_to;

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

}  // namespace kivanto
