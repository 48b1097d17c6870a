// Every address rule on arbitrary bytes: only the rule's own error kinds may escape, and whatever
// a rule returns as canonical must pass the same rule again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sources/jreast/jreast_addresses.hpp"
#include "sources/tokyometro/tokyometro_addresses.hpp"
#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "sources/gtfs_repository/repository_addresses.hpp"
#include "core/uuid.hpp"
#include "core/json_date.hpp"
#include "core/errors.hpp"

namespace {

template <typename Error, typename Rule>
void check_canonical(Rule rule, std::string_view input) {
  std::string canonical;
  try {
    canonical = rule(input);
  } catch (const Error&) {
    return;
  }
  if (rule(canonical) != canonical) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check_canonical<JrEastError>([](std::string_view v) { return jreast::validate_station_page_url(v); }, input);
  check_canonical<JrEastError>([](std::string_view v) { return jreast::validate_timetable_url(v); }, input);
  check_canonical<TokyoMetroError>([](std::string_view v) { return tokyometro::validate_pdf_url(v); }, input);
  check_canonical<CatalogError>([](std::string_view v) { return catalog::validate_dataset_url(v); }, input);
  check_canonical<CatalogError>([](std::string_view v) { return catalog::validate_resource_url(v); }, input);
  try {
    tokyometro::validate_numbering(input);
    tokyometro::numbering_line(input);
  } catch (const TokyoMetroError&) {
  }
  try {
    catalog::validated_resource_url(input, "https://ckan.odpt.org/dataset/abc");
  } catch (const CatalogError&) {
  }

  if (const auto canonical = uuid::canonical(input)) {
    if (uuid::canonical(*canonical) != canonical) std::abort();
  }

  // Json strings must be UTF-8; the text accessor refuses the rest before any rule sees it.
  Json value;
  try {
    value = Json(std::string(input));
    (void)value.dump();
  } catch (const Json::exception&) {
    return 0;
  }
  try {
    repository::repository_identifier(value, "id");
  } catch (const KivantoUpdateError&) {
  }
  try {
    repository::repository_date(value, "date");
  } catch (const KivantoUpdateError&) {
  }
  try {
    const auto [address, uid] = repository::repository_download_url(value, "org_1", "feed.a", "url");
    if (repository::repository_download_url(Json(address), "org_1", "feed.a", "url").second != uid) {
      std::abort();
    }
  } catch (const KivantoUpdateError&) {
  }
  return 0;
}
