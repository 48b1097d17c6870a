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

using SleepFunction = std::function<void(double seconds)>;
// Jitter source; any value is accepted (NaN counts as 0, the rest is clamped to [0, 1]).
using RandomSource = std::function<double()>;

// The transport's own limits; a request that sets its own replaces them for that request.
struct UrlTransportConfig {
  std::int64_t maximum_bytes = MAX_GTFS_ZIP_BYTES;
  // Absent: any host (still HTTPS on port 443). Names are case-folded when the transport is built.
  std::optional<std::set<std::string>> allowed_final_hosts;
  SleepFunction sleep;  // backoff and catalogue spacing waits; empty: sleep the calling thread
  RandomSource random;  // empty: uniform in [0, 1)
  Clock clock;          // empty: the system clock
  int max_attempts = HTTP_MAX_ATTEMPTS;
  // Asked before every attempt and after every backoff wait: once it says yes, no further request
  // starts and get_bytes fails with ProviderError "request cancelled: <address>". With the
  // default sleep the wait itself ends within a tenth of a second. Empty: never cancelled.
  std::function<bool()> cancelled;
};

// Threads: the configuration is fixed at construction, so one UrlTransport may run get_bytes and
// get_json from several threads at once, provided the sleep, random, clock and cancelled functions
// it was given may be called so too (the defaults may). Each call keeps its own connections and
// attempt count. Retry waits are reported to the observer of the calling thread
// (network::ScopedRetryWaitObserver), never to another thread's. What is shared by the whole
// process is the request spacing of the ODPT catalogue host: it holds between calls made one after
// another, whichever transport or thread makes them, but two calls that wait at the same moment
// may both start when the spacing ends.
class UrlTransport : public HttpTransport {
 public:
  // std::invalid_argument "max_attempts must be a positive integer" when max_attempts < 1, and
  // "maximum_bytes must not be negative" for a negative limit.
  explicit UrlTransport(UrlTransportConfig config = {});

  // The request's own limits replace the configured ones for that request; std::invalid_argument
  // (the constructor's texts, or "timeout must be a positive number of seconds") for values out of
  // range.
  std::string get_bytes(const HttpRequest& request) override;
  using HttpTransport::get_bytes;
  using HttpTransport::get_json;

  std::int64_t maximum_bytes() const { return config_.maximum_bytes; }
  const std::optional<std::set<std::string>>& allowed_final_hosts() const { return config_.allowed_final_hosts; }
  int max_attempts() const { return config_.max_attempts; }

  // One backoff wait through the sleep function: base = min(2.0, 0.25 * 2^failure_index), then
  // base * (1 + 0.25 * r), at least retry_after when given. Returns the delay slept.
  double wait_before_retry(int failure_index, std::optional<double> retry_after) const {
    return wait_before_retry(failure_index, retry_after, config_.max_attempts);
  }

 protected:
  // Connections redirected and extra authorities trusted (see network::ConnectionOverrides). Only
  // the test suite's loopback transport (tests/support/test_transport.hpp) goes through here.
  UrlTransport(UrlTransportConfig config, network::ConnectionOverrides overrides);

 private:
  double wait_before_retry(int failure_index, std::optional<double> retry_after, int max_attempts) const;

  UrlTransportConfig config_;
  network::ConnectionOverrides overrides_;
};

}  // namespace kivanto
