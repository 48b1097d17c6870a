// The resource page reader and the download-address cleaning on arbitrary bytes: only CatalogError
// may escape, a cleaned address is a fixed point of the rule and never carries a credential.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "sources/odpt_catalogue/feed_resolution.hpp"

namespace {

void check_clean(std::string_view value) {
  std::string cleaned;
  try {
    cleaned = kivanto::catalog::clean_odpt_feed_url(value);
  } catch (const kivanto::CatalogError&) {
    return;
  }
  if (kivanto::catalog::clean_odpt_feed_url(cleaned) != cleaned) std::abort();
  const std::string folded = kivanto::text::ascii_lower(cleaned);
  if (folded.find("key") != std::string::npos && folded.find('?') != std::string::npos &&
      folded.find("key", folded.find('?')) != std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_clean(input);
  try {
    const std::string address = catalog::parse_resource_feed_url(
        input, "https://ckan.odpt.org/dataset/fuzz/resource/00000000-1111-2222-3333-444444444444");
    if (catalog::clean_odpt_feed_url(address) != address) std::abort();
  } catch (const CatalogError&) {
  }
  return 0;
}
