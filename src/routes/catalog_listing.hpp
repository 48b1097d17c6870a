#pragma once
// The route rows of an ODPT or GTFS catalogue as the odpt, repository and catalogue subcommands
// list them: one table, one record shape and one word filter for the three.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog_entry.hpp"
#include "routes/routes_command.hpp"

namespace kivanto::routes {

// Every row, or with a query every row holding all of its words (a script wants every match, not
// a picker's first screen). The table shows operator, line, station and direction; a record holds
// every field of the row. When `entry` is given, --entry N prints entry(row N) of the rows shown.
Listing catalog_listing(std::vector<CatalogEntry> entries, const std::optional<std::string>& query,
                        std::function<nlohmann::ordered_json(const CatalogEntry&)> entry = nullptr);

}  // namespace kivanto::routes
