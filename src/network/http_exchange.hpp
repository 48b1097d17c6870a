#pragma once
// One GET on libcurl, redirect hops included: every hop's destination is checked before it is
// contacted, the final response's headers before any of its body is read, and the body is taken in
// under the limit (decompressed on the fly). No retrying here: that is the retry policy's business.
//
//   network::ExchangeSettings settings{maximum_bytes, allowed_hosts, {}};
//   auto outcome = network::perform_exchange("https://api.example/x", 30, settings, safe_url);
//   if (outcome.kind == network::ExchangeOutcome::Kind::body) use(outcome.body);

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/version.hpp"

namespace kivanto {

class RedirectPermit;

inline constexpr char HTTP_USER_AGENT[] = "KivantoTokyo/" KIVANTO_VERSION;
// Redirect hops followed per attempt; a loop runs into this bound and its 3xx becomes final.
inline constexpr int HTTP_MAX_REDIRECTS = 10;

// The whole of one attempt, redirect hops included, ends after this many times its timeout: the
// low-speed limit alone would let a body trickling at a few bytes a second hold it for months.
inline constexpr int HTTP_ATTEMPT_TIMEOUT_FACTOR = 4;
// The ODPT data catalogue asks automated clients for ten seconds between requests. Every request
// to its host, each redirect hop included, starts at least that long after the previous one to it
// ended, across all transports of the process.
inline constexpr double CATALOG_HOST_REQUEST_SPACING_SECONDS = 10;

// Header lines of one response in arrival order (names as sent; look-ups ignore ASCII case).
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

namespace network {

// Where connections go and which extra authorities are trusted. Production leaves it empty; only
// the test suite builds one, to reach its loopback HTTPS server under real-looking host names.
struct ConnectionOverrides {
  // A PEM file of extra trust anchors, added to the system store (not replacing it).
  std::string extra_ca_file;
  // libcurl CONNECT_TO entries such as "api.kivanto.test:443:127.0.0.1:40123". The request keeps
  // its host name (Host header, SNI, certificate check); only the TCP peer changes. When set, the
  // environment's proxies are bypassed, since a proxy would resolve the name itself.
  std::vector<std::string> connect_to;
};

struct ExchangeSettings {
  std::int64_t maximum_bytes = 0;
  // Case-folded host names; absent: any host (still HTTPS on port 443).
  const std::optional<std::set<std::string>>* allowed_final_hosts = nullptr;
  const ConnectionOverrides* overrides = nullptr;
  // A hop the permitted hosts would refuse is followed once when this says yes to (redirecting
  // address, target); the target's host is then the only permitted one and no further redirect is
  // followed. Null or empty: never.
  const RedirectPermit* permit_redirect = nullptr;
  // Waits out the catalogue host's request spacing; null or empty: sleep the calling thread.
  const std::function<void(double seconds)>* sleep = nullptr;
};

namespace detail {

// One failed exchange as libcurl reported it. `description` is libcurl's error buffer: it is used
// for classification only and never shown.
struct NetworkFailure {
  int curl_code = 0;
  bool response_started = false;  // a status line had arrived when the failure happened
  std::string description;
};

// The destination rule. Throws ProviderError "HTTP response URL is malformed" when host or port
// cannot be read, or "HTTP redirect left the permitted HTTPS origin for <redacted name_url>" when
// the address is not plain HTTPS on port 443 to a permitted host without user information.
void validate_http_destination(std::string_view url, const std::optional<std::set<std::string>>& allowed_hosts,
                               std::string_view name_url);

// The first header of that name (ASCII case ignored), or nullptr.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

// Host names compare under full Unicode case folding (an internationalised name written in
// capitals is the same host); bytes that are not UTF-8 can only be compared as written.
std::string fold_host(std::string_view host);

}  // namespace detail

struct ExchangeOutcome {
  enum class Kind { body, status, failure } kind = Kind::failure;
  std::string body;                // Kind::body
  int status = 0;                  // Kind::status: a final status other than 200
  HttpHeaders headers;             // Kind::status
  detail::NetworkFailure failure;  // Kind::failure
};

// One attempt at `url`, following redirects up to HTTP_MAX_REDIRECTS hops, within
// HTTP_ATTEMPT_TIMEOUT_FACTOR x timeout_seconds of network time (the catalogue host's spacing waits
// are not counted); past that the outcome is a CURLE_OPERATION_TIMEDOUT failure. Throws ProviderError
// for what no retry can mend (a refused destination, a body over the limit, an unsupported
// encoding, an invalid Content-Length); everything else is reported in the outcome.
ExchangeOutcome perform_exchange(std::string_view url, int timeout_seconds, const ExchangeSettings& settings,
                                 const std::string& safe_url);

}  // namespace network
}  // namespace kivanto
