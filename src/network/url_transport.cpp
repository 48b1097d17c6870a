#include "network/url_transport.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/errors.hpp"
#include "core/strict.hpp"

namespace kivanto {
namespace {

double default_random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

void check_limits(std::int64_t maximum_bytes, int max_attempts) {
  if (max_attempts < 1) throw std::invalid_argument("max_attempts must be a positive integer");
  if (maximum_bytes < 0) throw std::invalid_argument("maximum_bytes must not be negative");
}

std::set<std::string> folded(const std::set<std::string>& hosts) {
  std::set<std::string> out;
  for (const auto& host : hosts) out.insert(network::detail::fold_host(host));
  return out;
}

}  // namespace

UrlTransport::UrlTransport(UrlTransportConfig config) : UrlTransport(std::move(config), {}) {}

UrlTransport::UrlTransport(UrlTransportConfig config, network::ConnectionOverrides overrides)
    : config_(std::move(config)), overrides_(std::move(overrides)) {
  check_limits(config_.maximum_bytes, config_.max_attempts);
  if (config_.allowed_final_hosts) config_.allowed_final_hosts = folded(*config_.allowed_final_hosts);
}

double UrlTransport::wait_before_retry(int failure_index, std::optional<double> retry_after, int max_attempts) const {
  const double r = config_.random ? config_.random() : default_random();
  const double delay = network::backoff_delay(failure_index, r, retry_after);
  network::notify_retry_wait(failure_index + 2, max_attempts, delay);
  if (config_.sleep) {
    config_.sleep(delay);
  } else if (config_.cancelled) {
    // In slices, so that a cancel does not sit out the rest of a long Retry-After.
    using std::chrono::steady_clock;
    const auto end =
        steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(delay));
    while (!config_.cancelled()) {
      const steady_clock::duration left = end - steady_clock::now();
      if (left <= steady_clock::duration::zero()) break;
      const steady_clock::duration slice = std::chrono::milliseconds(100);
      std::this_thread::sleep_for(std::min(left, slice));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
  return delay;
}

std::string UrlTransport::get_bytes(const HttpRequest& request) {
  const std::string_view url = request.url;
  const int timeout_seconds = request.timeout_seconds;
  if (timeout_seconds < 1) throw std::invalid_argument("timeout must be a positive number of seconds");
  const std::int64_t maximum_bytes = request.maximum_bytes.value_or(config_.maximum_bytes);
  const int max_attempts = request.max_attempts.value_or(config_.max_attempts);
  check_limits(maximum_bytes, max_attempts);
  std::optional<std::set<std::string>> request_hosts;
  if (request.permitted_hosts) request_hosts = folded(*request.permitted_hosts);
  const std::string safe_url = strict::redact_url(url);
  const network::ExchangeSettings settings{maximum_bytes, request_hosts ? &request_hosts : &config_.allowed_final_hosts,
                                           &overrides_, request.permit_redirect.get(), &config_.sleep};
  for (int failure_index = 0;; ++failure_index) {
    if (config_.cancelled && config_.cancelled()) throw ProviderError("request cancelled: " + safe_url);
    network::ExchangeOutcome outcome = network::perform_exchange(url, timeout_seconds, settings, safe_url);
    const bool attempts_left = failure_index + 1 < max_attempts;
    switch (outcome.kind) {
      case network::ExchangeOutcome::Kind::body:
        return std::move(outcome.body);
      case network::ExchangeOutcome::Kind::status: {
        const std::string message = "HTTP " + std::to_string(outcome.status) + " for " + safe_url;
        if (!network::is_retryable_status(outcome.status) || !attempts_left) throw ProviderError(message);
        // An empty clock is read as the system clock there.
        const auto retry_after = network::detail::retry_after_seconds(&outcome.headers, config_.clock);
        if (retry_after && *retry_after > HTTP_RETRY_AFTER_MAX_SECONDS) throw ProviderError(message);
        wait_before_retry(failure_index, retry_after, max_attempts);
        break;
      }
      case network::ExchangeOutcome::Kind::failure:
        if (!network::detail::is_transient_network_error(outcome.failure) || !attempts_left) {
          throw ProviderError("cannot fetch " + safe_url + " (" + network::detail::failure_kind(outcome.failure) + ")");
        }
        wait_before_retry(failure_index, std::nullopt, max_attempts);
        break;
    }
  }
}

}  // namespace kivanto
