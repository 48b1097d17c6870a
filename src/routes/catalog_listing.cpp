#include "routes/catalog_listing.hpp"

#include <utility>

#include "sources/odpt/odpt_catalog.hpp"

namespace kivanto::routes {

Listing catalog_listing(std::vector<CatalogEntry> entries, const std::optional<std::string>& query,
                        std::function<nlohmann::ordered_json(const CatalogEntry&)> entry) {
  std::vector<CatalogEntry> shown;
  if (query) {
    const int maximum = entries.empty() ? 1 : static_cast<int>(entries.size());
    for (auto& match : filter_catalog_entries(entries, *query, maximum).rows) shown.push_back(std::move(match.second));
  } else {
    shown = std::move(entries);
  }
  Listing listing;
  listing.headers = {"operator", "line", "station", "direction"};
  for (const CatalogEntry& row : shown) {
    listing.cells.push_back({row.operator_name, row.line, row.station, row.direction});
    listing.records.push_back(Json{{"mode", row.mode},
                                   {"operator", row.operator_name},
                                   {"line", row.line},
                                   {"station", row.station},
                                   {"direction", row.direction},
                                   {"operator_id", row.operator_id},
                                   {"line_id", row.line_id},
                                   {"station_id", row.station_id},
                                   {"direction_id", row.direction_id},
                                   {"variant_count", row.variant_count},
                                   {"catalog_note", row.catalog_note}});
  }
  if (entry) {
    listing.entry = [rows = std::move(shown), entry = std::move(entry)](std::size_t index) {
      return entry(rows.at(index));
    };
  }
  return listing;
}

}  // namespace kivanto::routes
