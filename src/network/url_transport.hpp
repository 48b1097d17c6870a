#pragma once
// The real HTTPS transport: GET only, a hard limit on every body (counted after decompression),
// host pinning on the first request, on every redirect hop and on the final response, a bounded
// number of attempts with jittered exponential backoff that honours Retry-After, and ProviderError
// messages that only ever show redacted addresses.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.hpp"  // DEFAULT_TIMEOUT, shared with the configuration
#include "network/transport.hpp"

namespace kivanto {

inline constexpr int HTTP_MAX_ATTEMPTS = 3;
inline constexpr std::array<int, 6> HTTP_RETRYABLE_STATUS{408, 429, 500, 502, 503, 504};
inline constexpr double HTTP_BACKOFF_BASE_SECONDS = 0.25;
inline constexpr double HTTP_BACKOFF_MAX_SECONDS = 2.0;
inline constexpr double HTTP_RETRY_AFTER_MAX_SECONDS = 60.0;
inline constexpr std::int64_t MAX_GTFS_ZIP_BYTES = 67108864;
inline constexpr char HTTP_USER_AGENT[] = "KivantoTokyo/0.1.5";
// Redirect hops followed per attempt; a loop runs into this bound and its 3xx becomes final.
inline constexpr int HTTP_MAX_REDIRECTS = 10;

using SleepFunction = std::function<void(double seconds)>;
// Jitter source; any value is accepted (NaN counts as 0, the rest is clamped to [0, 1]).
using RandomSource = std::function<double()>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Header lines of one response in arrival order (names as sent; look-ups ignore ASCII case).
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct UrlTransportConfig {
  std::int64_t maximum_bytes = MAX_GTFS_ZIP_BYTES;
  // Absent: any host (still HTTPS on port 443). Names are case-folded when the transport is built.
  std::optional<std::set<std::string>> allowed_final_hosts;
  SleepFunction sleep;   // empty: sleep the calling thread
  RandomSource random;   // empty: uniform in [0, 1)
  Clock clock;           // empty: the system clock
  int max_attempts = HTTP_MAX_ATTEMPTS;
  // A redirect hop that the permitted hosts would refuse is still followed, once per attempt, when
  // this says yes to (the address that answered with the redirect, the target). The target must
  // still be plain HTTPS on port 443 without user information; from then on its host is the only
  // permitted one and no further redirect is followed. Empty: never.
  std::function<bool(std::string_view from, std::string_view to)> permit_redirect;
};

// Settings that exist only so the test suite can run a real TLS server on loopback under a
// real-looking host name. No configuration document reaches them; production code never sets them.
struct UrlTransportTestHooks {
  // A PEM file of extra trust anchors, added to the system store (not replacing it).
  std::string extra_ca_file;
  // libcurl CONNECT_TO entries such as "api.kivanto.test:443:127.0.0.1:40123". The request keeps
  // its host name (Host header, SNI, certificate check); only the TCP peer changes. When set, the
  // environment's proxies are bypassed, since a proxy would resolve the name itself.
  std::vector<std::string> connect_to;
};

class UrlTransport : public HttpTransport {
 public:
  // std::invalid_argument "max_attempts must be a positive integer" when max_attempts < 1, and
  // "maximum_bytes must not be negative" for a negative limit. Without hooks the transport takes
  // the process's test hooks (none unless a test program set them).
  explicit UrlTransport(UrlTransportConfig config = {},
                        std::optional<UrlTransportTestHooks> hooks = std::nullopt);

  // For test programs that run whole builds in-process (the builder's command line creates its
  // own transports): every UrlTransport constructed afterwards without explicit hooks uses these.
  // Pass {} to clear. Never called by production code.
  static void set_process_test_hooks(UrlTransportTestHooks hooks);

  std::string get_bytes(std::string_view url, int timeout_seconds) override;

  // A transport with a source's own limits that keeps this one's sleep, random source, clock and
  // test hooks, so that a source that specialises the transport it was handed stays testable.
  UrlTransport with_limits(std::int64_t maximum_bytes,
                           std::optional<std::set<std::string>> allowed_final_hosts,
                           int max_attempts = HTTP_MAX_ATTEMPTS) const;

  // The same transport with a redirect permit (see UrlTransportConfig::permit_redirect).
  UrlTransport with_permitted_redirect(std::function<bool(std::string_view, std::string_view)> permit) const;

  std::int64_t maximum_bytes() const { return config_.maximum_bytes; }
  const std::optional<std::set<std::string>>& allowed_final_hosts() const {
    return config_.allowed_final_hosts;
  }
  int max_attempts() const { return config_.max_attempts; }

  // One backoff wait through the sleep function: base = min(2.0, 0.25 * 2^failure_index), then
  // base * (1 + 0.25 * r), at least retry_after when given. Returns the delay slept.
  double wait_before_retry(int failure_index, std::optional<double> retry_after) const;

 private:
  struct Outcome;
  Outcome get_bytes_once(std::string_view url, int timeout_seconds, const std::string& safe_url) const;

  UrlTransportConfig config_;
  UrlTransportTestHooks hooks_;
};

namespace network::detail {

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
void validate_http_destination(std::string_view url,
                               const std::optional<std::set<std::string>>& allowed_hosts,
                               std::string_view name_url);

bool is_certificate_error(const NetworkFailure& failure);
bool is_transient_network_error(const NetworkFailure& failure);
// The short name shown in "cannot fetch %s (%s)".
std::string failure_kind(const NetworkFailure& failure);

// Retry-After of a final response in seconds (delta seconds or an HTTP date); std::nullopt for
// none, an unreadable value or a date in the past.
std::optional<double> retry_after_seconds(const HttpHeaders* headers, const Clock& clock);

// An RFC 5322 date-time (optional day name, two- to four-digit year, optional seconds, numeric or
// named zone; no zone means UTC) as a time point; std::nullopt when unreadable or out of range.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// The first header of that name (ASCII case ignored), or nullptr.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

}  // namespace network::detail
}  // namespace kivanto
