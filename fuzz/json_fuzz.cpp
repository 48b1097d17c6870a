// Any byte string either decodes or fails with ValidationError; nothing else may escape. A decoded
// document must survive serialisation (which recurses over the depth we allow) and decode again
// to the same value, and the accessors must hold on whatever shape came out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/strict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivanto::Json document;
  try {
    document = kivanto::decode_json(bytes, "fuzz");
  } catch (const kivanto::ValidationError&) {
    return 0;
  }
  const std::string written = document.dump();
  try {
    if (kivanto::decode_json(written, "again") != document) std::abort();
  } catch (const kivanto::ValidationError&) {
    std::abort();
  }
  namespace strict = kivanto::strict;
  try {
    strict::list_of_mappings(document, "list");
  } catch (const kivanto::ProviderError&) {
  }
  try {
    const auto& object = strict::mapping(document, "object");
    for (const auto& [key, value] : object.items()) {
      if (strict::find(object, key) == nullptr) std::abort();
      try {
        strict::optional_text(&value, "value");
        if (value.is_string()) strict::validate_https_url(value.get_ref<const std::string&>(), "url");
      } catch (const kivanto::ValidationError&) {
      }
    }
  } catch (const kivanto::ValidationError&) {
  }
  return 0;
}
