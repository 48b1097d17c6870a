#include "network/transport.hpp"

#include "core/strict.hpp"

namespace kivanto {

Json HttpTransport::get_json(std::string_view url, int timeout_seconds) {
  const std::string body = get_bytes(url, timeout_seconds);
  return decode_json(body, strict::redact_url(url), JsonSource::remote);
}

}  // namespace kivanto
