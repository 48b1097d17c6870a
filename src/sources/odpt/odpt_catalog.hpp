#pragma once
// The ODPT route catalogue: picker rows with readable names for every (railway, station,
// direction) and every (bus route, bus stop pole, destination), the word filter every picker
// applies, and the resolution of a grouped bus row's canonical direction.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalog_entry.hpp"
#include "core/timeouts.hpp"
#include "core/strict.hpp"

namespace kivanto {

class HttpTransport;

inline constexpr int CATALOG_DISPLAY_LIMIT = 1000;
inline constexpr std::size_t MAX_ODPT_CATALOG_ROWS = 20000;

// The rows of one mode ("rail" or "bus"), sorted by operator, line, station and direction. The
// requests to the public and the authenticated ODPT API are pinned to the base's host.
// UpdaterError for a bad mode, a missing token on the authenticated base and an oversized
// catalogue; transport and document failures pass through.
std::vector<CatalogEntry> fetch_odpt_catalog(std::string_view mode, std::string_view api_base,
                                             std::string_view operator_filter, const std::optional<std::string>& token,
                                             HttpTransport& transport, int timeout = DEFAULT_TIMEOUT);

struct CatalogFilterResult {
  std::vector<std::pair<std::size_t, CatalogEntry>> rows;  // (position in the input, row)
  std::size_t total = 0;                                   // every matching row
};

// Rows whose visible fields hold every word of `query` (case-folded); at most `maximum` returned.
// UpdaterError "カタログ表示上限が不正です" for a maximum below 1.
CatalogFilterResult filter_catalog_entries(const std::vector<CatalogEntry>& entries, std::string_view query,
                                           int maximum = CATALOG_DISPLAY_LIMIT);

// The row with its bus direction identifier resolved from the pole's timetables where the
// catalogue could not tell it; other rows come back unchanged.
CatalogEntry resolve_odpt_bus_catalog_entry(const CatalogEntry& entry, std::string_view api_base,
                                            const std::optional<std::string>& token, HttpTransport& transport,
                                            int timeout = DEFAULT_TIMEOUT);

namespace odpt::detail {

// The last component of an identifier: after its last ":", then after its last ".".
std::string last_component(std::string_view identifier);
std::string title(const Json* value, std::string_view fallback);
std::string bus_line_title(const Json& pattern, std::string_view fallback);
std::string bus_direction_title(const Json& pattern, std::string_view fallback);
std::string bus_destination_key(std::string_view text);
std::string bus_pole_suffix(std::string_view pole);

}  // namespace odpt::detail
}  // namespace kivanto
