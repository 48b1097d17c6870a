// Splitting, redaction, resolution and query decoding never crash on any bytes. A split address
// keeps its parts inside the input, redaction always yields UTF-8, and a resolved reference can
// itself be split again (it is only ever built from splittable parts).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/strict.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  namespace url = kivanto::url;

  if (const auto split = url::split_url(bytes)) {
    const std::size_t parts = split->scheme.size() + split->authority.size() + split->path.size() +
                              split->query.size() + split->fragment.size();
    if (parts > bytes.size()) std::abort();
    if (split->host.size() > split->authority.size()) std::abort();
    const auto port = split->port();
    if (port.valid && (!port.present || port.value < 0 || port.value > 65535)) std::abort();
  }
  const std::string redacted = kivanto::strict::redact_url(bytes);
  if (!kivanto::text::is_valid_utf8(redacted)) std::abort();
  for (const auto& [key, value] : url::parse_query(bytes)) {
    if (!kivanto::text::is_valid_utf8(key) || !kivanto::text::is_valid_utf8(value)) std::abort();
    kivanto::strict::sensitive_query_key(key);
  }
  url::percent_decode(bytes);
  url::form_encode(bytes);

  // The first line feed separates a base from a reference.
  const auto cut = bytes.find('\n');
  if (cut != std::string_view::npos) {
    const auto resolved = url::resolve_reference(bytes.substr(0, cut), bytes.substr(cut + 1));
    if (resolved && !url::split_url(*resolved)) std::abort();
  }
  return 0;
}
