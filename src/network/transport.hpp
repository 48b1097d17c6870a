#pragma once
// The injectable network interface. Every source receives an HttpTransport instead of opening
// connections itself, so tests and embedding programs can substitute their own. A source's own
// limits (body size, hosts, attempts, the one redirect it trusts) travel in its HttpRequest, so
// that whatever transport it is handed sees them, and a test double can record and check them.
//
// Threads: one HttpTransport may serve several threads at once only where its implementation says
// so (UrlTransport does); the interface itself keeps no state.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// Only declared here: a source that reads JSON includes core/strict.hpp itself, and the many that
// read bytes do not pay for parsing the JSON library.
#include <nlohmann/json_fwd.hpp>

namespace kivanto {

using Json = nlohmann::json;

// The largest body the standard transport accepts unless told otherwise, and a GTFS archive's limit.
inline constexpr std::int64_t MAX_GTFS_ZIP_BYTES = 67108864;

// The one redirect a request trusts beyond its permitted hosts (see HttpRequest::permit_redirect).
class RedirectPermit {
 public:
  virtual ~RedirectPermit() = default;
  // Whether the hop from `from` (the address that answered with the redirect) to `to` is trusted.
  virtual bool permits(std::string_view from, std::string_view to) const = 0;
};

// One GET. Every limit left absent is the transport's own (for UrlTransport: its configuration);
// one that is set replaces it for this request only.
struct HttpRequest {
  HttpRequest(std::string url_, int timeout_seconds_) : url(std::move(url_)), timeout_seconds(timeout_seconds_) {}

  std::string url;
  int timeout_seconds;
  // Largest body accepted, counted after decompression.
  std::optional<std::int64_t> maximum_bytes;
  // The hosts the request, every redirect hop and the final response may be on (case ignored).
  std::optional<std::set<std::string>> permitted_hosts;
  // Attempts of this request, the first included; at least 1.
  std::optional<int> max_attempts;
  // A redirect hop that the permitted hosts would refuse is still followed, once per attempt, when
  // this permits it. The target must still be plain HTTPS on port 443 without user information;
  // from then on its host is the only permitted one and no further redirect is followed. Null:
  // never.
  std::shared_ptr<const RedirectPermit> permit_redirect;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // The body of a successful response; ProviderError on any failure.
  virtual std::string get_bytes(const HttpRequest& request) = 0;
  // The body decoded strictly; ValidationError (context: the redacted address) for a bad body.
  virtual Json get_json(const HttpRequest& request);

  // A request with the transport's own limits.
  std::string get_bytes(std::string_view url, int timeout_seconds) {
    return get_bytes(HttpRequest(std::string(url), timeout_seconds));
  }
  Json get_json(std::string_view url, int timeout_seconds);
};

}  // namespace kivanto
