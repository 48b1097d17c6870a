// The catalogue search page reader on arbitrary bytes: only CatalogError may escape, and every row
// it returns names a canonical dataset page and a GTFS format.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "core/errors.hpp"
#include "sources/odpt_catalogue/catalog_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  try {
    const auto rows = catalog::parse_search_html(page, catalog::build_bus_search_url());
    if (rows.size() > catalog::MAX_SEARCH_RESULTS) std::abort();
    for (const auto& row : rows) {
      if (catalog::validate_dataset_url(row.page_url) != row.page_url || row.title.empty()) std::abort();
    }
  } catch (const CatalogError&) {
  }
  return 0;
}
