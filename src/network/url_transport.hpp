#pragma once
// The real HTTPS transport: GET only, a hard limit on every body (counted after decompression),
// host pinning on the first request, on every redirect hop and on the final response, a bounded
// number of attempts with jittered exponential backoff that honours Retry-After, and ProviderError
// messages that only ever show redacted addresses. The exchange itself lives in http_exchange,
// the retry decisions in retry_policy; this class ties them together.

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

#include "core/timeouts.hpp"
#include "network/http_exchange.hpp"
#include "network/retry_policy.hpp"
#include "network/transport.hpp"

namespace kivanto {

inline constexpr std::int64_t MAX_GTFS_ZIP_BYTES = 67108864;

using SleepFunction = std::function<void(double seconds)>;
// Jitter source; any value is accepted (NaN counts as 0, the rest is clamped to [0, 1]).
using RandomSource = std::function<double()>;

struct UrlTransportConfig {
  std::int64_t maximum_bytes = MAX_GTFS_ZIP_BYTES;
  // Absent: any host (still HTTPS on port 443). Names are case-folded when the transport is built.
  std::optional<std::set<std::string>> allowed_final_hosts;
  SleepFunction sleep;   // backoff and catalogue spacing waits; empty: sleep the calling thread
  RandomSource random;   // empty: uniform in [0, 1)
  Clock clock;           // empty: the system clock
  int max_attempts = HTTP_MAX_ATTEMPTS;
  // A redirect hop that the permitted hosts would refuse is still followed, once per attempt, when
  // this says yes to (the address that answered with the redirect, the target). The target must
  // still be plain HTTPS on port 443 without user information; from then on its host is the only
  // permitted one and no further redirect is followed. Empty: never.
  std::function<bool(std::string_view from, std::string_view to)> permit_redirect;
  // Asked before every attempt and after every backoff wait: once it says yes, no further request
  // starts and get_bytes fails with ProviderError "request cancelled: <address>". With the
  // default sleep the wait itself ends within a tenth of a second. Empty: never cancelled.
  std::function<bool()> cancelled;
};

class UrlTransport : public HttpTransport {
 public:
  // std::invalid_argument "max_attempts must be a positive integer" when max_attempts < 1, and
  // "maximum_bytes must not be negative" for a negative limit.
  explicit UrlTransport(UrlTransportConfig config = {});

  std::string get_bytes(std::string_view url, int timeout_seconds) override;

  // A transport with a source's own limits that keeps this one's sleep, random source, clock and
  // connection overrides, so that a source that specialises the transport it was handed stays testable.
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

 protected:
  // Connections redirected and extra authorities trusted (see network::ConnectionOverrides). Only
  // the test suite's loopback transport (tests/support/test_transport.hpp) goes through here.
  UrlTransport(UrlTransportConfig config, network::ConnectionOverrides overrides);

 private:
  UrlTransportConfig config_;
  network::ConnectionOverrides overrides_;
};

}  // namespace kivanto
