#include "network/retry_policy.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/text.hpp"

namespace kivanto::network {

bool is_retryable_status(int status) {
  return std::find(HTTP_RETRYABLE_STATUS.begin(), HTTP_RETRYABLE_STATUS.end(), status) != HTTP_RETRYABLE_STATUS.end();
}

double backoff_delay(int failure_index, double r, std::optional<double> retry_after) {
  if (std::isnan(r)) r = 0.0;
  r = std::clamp(r, 0.0, 1.0);
  const double base =
      std::min(HTTP_BACKOFF_MAX_SECONDS, HTTP_BACKOFF_BASE_SECONDS * std::pow(2.0, std::max(failure_index, 0)));
  double delay = base * (1.0 + 0.25 * r);
  if (retry_after) delay = std::max(delay, *retry_after);
  return delay;
}

namespace {
thread_local RetryWaitObserver retry_wait_observer;
}  // namespace

ScopedRetryWaitObserver::ScopedRetryWaitObserver(RetryWaitObserver observer)
    : previous_(std::exchange(retry_wait_observer, std::move(observer))) {}

ScopedRetryWaitObserver::~ScopedRetryWaitObserver() { retry_wait_observer = std::move(previous_); }

void notify_retry_wait(int next_attempt, int max_attempts, double seconds) {
  if (retry_wait_observer) retry_wait_observer(next_attempt, max_attempts, seconds);
}

namespace detail {

bool is_certificate_error(const NetworkFailure& failure) {
  switch (failure.curl_code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return text::ascii_icontains(failure.description, "certificate verify failed");
  }
}

namespace {
bool looks_like_broken_connection(std::string_view description) {
  return text::ascii_icontains(description, "reset") || text::ascii_icontains(description, "broken pipe") ||
         text::ascii_icontains(description, "aborted") || text::ascii_icontains(description, "refused");
}
}  // namespace

bool is_transient_network_error(const NetworkFailure& failure) {
  if (is_certificate_error(failure)) return false;
  switch (failure.curl_code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PROXY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_RECV_ERROR:
      // Before the status line any failure to obtain a response counts; once the response has
      // begun only a broken connection does, not a TLS failure inside the body.
      return !failure.response_started || looks_like_broken_connection(failure.description);
    default:
      return false;
  }
}

std::string failure_kind(const NetworkFailure& failure) {
  if (is_certificate_error(failure)) return "certificate verification failed";
  switch (failure.curl_code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy name not resolved";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host name not resolved";
    case CURLE_COULDNT_CONNECT:
      return "connection failed";
    case CURLE_PROXY:
      return "proxy failure";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
      return looks_like_broken_connection(failure.description) ? "connection reset" : "TLS handshake failed";
    case CURLE_GOT_NOTHING:
      return "empty response";
    case CURLE_SEND_ERROR:
      return "connection reset";
    case CURLE_RECV_ERROR:
      if (looks_like_broken_connection(failure.description)) return "connection reset";
      return failure.response_started ? "TLS failure during the body" : "receive failure";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP protocol violation";
    case CURLE_PARTIAL_FILE:
      return "incomplete body";
    case CURLE_BAD_CONTENT_ENCODING:
      return text::ascii_icontains(failure.description, "truncated") ? "truncated compressed data"
                                                                     : "malformed compressed data";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "address refused by the HTTP client";
    default:
      return "network failure";
  }
}

std::optional<double> retry_after_seconds(const HttpHeaders* headers, const Clock& clock) {
  if (headers == nullptr) return std::nullopt;
  const std::string* raw = find_header(*headers, "Retry-After");
  if (raw == nullptr) return std::nullopt;
  const std::string_view value = text::trim_ascii(*raw);
  if (value.empty()) return std::nullopt;
  if (text::is_ascii_digits(value)) {
    // Saturates on absurd lengths, which are far above the cap anyway.
    return value.size() > 15 ? 1e15 : static_cast<double>(std::stoll(std::string(value)));
  }
  const auto date = parse_http_date(value);
  if (!date) return std::nullopt;
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  // In seconds of double precision: a far date must not overflow the clock's own resolution.
  const double delay = std::chrono::duration<double>(date->time_since_epoch()).count() -
                       std::chrono::duration<double>(now.time_since_epoch()).count();
  if (delay < 0) return std::nullopt;
  return delay;
}

}  // namespace detail
}  // namespace kivanto::network
