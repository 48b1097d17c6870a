#pragma once
// When a failed attempt is tried again and how long to wait first: a bounded number of attempts,
// jittered exponential backoff, Retry-After honoured up to a cap, certificate failures never
// retried. Also the short failure names shown in "cannot fetch <address> (<name>)".

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "network/http_date.hpp"
#include "network/http_exchange.hpp"

namespace kivanto {

inline constexpr int HTTP_MAX_ATTEMPTS = 3;
inline constexpr std::array<int, 6> HTTP_RETRYABLE_STATUS{408, 429, 500, 502, 503, 504};
inline constexpr double HTTP_BACKOFF_BASE_SECONDS = 0.25;
inline constexpr double HTTP_BACKOFF_MAX_SECONDS = 2.0;
inline constexpr double HTTP_RETRY_AFTER_MAX_SECONDS = 60.0;

using Clock = std::function<std::chrono::system_clock::time_point()>;

namespace network {

bool is_retryable_status(int status);

// The wait before the next attempt: base = min(2.0, 0.25 * 2^failure_index), then
// base * (1 + 0.25 * r), at least retry_after when given. r is clamped to [0, 1]; NaN counts as 0.
double backoff_delay(int failure_index, double r, std::optional<double> retry_after);

// Told of every wait before another attempt made on the installing thread: the attempt that
// follows (2 for the first retry), the attempts allowed (the request's own when it sets them) and
// the wait in seconds. Any transport used on the thread reports, since the observer belongs to it.
using RetryWaitObserver = std::function<void(int next_attempt, int max_attempts, double seconds)>;

// Installs `observer` for the calling thread until the end of the scope (the previous one after).
class ScopedRetryWaitObserver {
 public:
  explicit ScopedRetryWaitObserver(RetryWaitObserver observer);
  ~ScopedRetryWaitObserver();
  ScopedRetryWaitObserver(const ScopedRetryWaitObserver&) = delete;
  ScopedRetryWaitObserver& operator=(const ScopedRetryWaitObserver&) = delete;

 private:
  RetryWaitObserver previous_;
};

// Tells this thread's observer, if any, of a wait.
void notify_retry_wait(int next_attempt, int max_attempts, double seconds);

namespace detail {

bool is_certificate_error(const NetworkFailure& failure);
bool is_transient_network_error(const NetworkFailure& failure);
// The short name shown in "cannot fetch %s (%s)".
std::string failure_kind(const NetworkFailure& failure);

// Retry-After of a final response in seconds (delta seconds or an HTTP date); std::nullopt for
// none, an unreadable value or a date in the past.
std::optional<double> retry_after_seconds(const HttpHeaders* headers, const Clock& clock);

}  // namespace detail
}  // namespace network
}  // namespace kivanto
