#include "network/transport.hpp"

#include "core/strict.hpp"

namespace kivanto {

Json HttpTransport::get_json(const HttpRequest& request) {
  const std::string body = get_bytes(request);
  return decode_json(body, strict::redact_url(request.url), JsonSource::remote);
}

Json HttpTransport::get_json(std::string_view url, int timeout_seconds) {
  return get_json(HttpRequest(std::string(url), timeout_seconds));
}

}  // namespace kivanto
