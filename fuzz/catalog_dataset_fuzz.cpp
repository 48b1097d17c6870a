// The dataset page reader and the current-resource choice on arbitrary bytes: only CatalogError may
// escape; resources belong to the dataset and carry ordered validity dates.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.hpp"
#include "sources/odpt_catalogue/dataset_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string dataset = "https://ckan.odpt.org/dataset/fuzz";
  try {
    const catalog::DatasetPage parsed = catalog::parse_dataset_html(page, dataset);
    if (parsed.resources.empty() || parsed.resources.size() > 200 || parsed.title.empty()) std::abort();
    for (const auto& resource : parsed.resources) {
      if (resource.page_url.rfind(dataset + "/resource/", 0) != 0) std::abort();
      if (resource.valid_from && resource.valid_to &&
          std::chrono::sys_days(*resource.valid_from) > std::chrono::sys_days(*resource.valid_to)) {
        std::abort();
      }
    }
    catalog::select_gtfs_resource(
        parsed.resources, std::chrono::year_month_day{std::chrono::year(2026), std::chrono::June, std::chrono::day(1)});
  } catch (const CatalogError&) {
  }
  return 0;
}
