// HTTP dates and Retry-After on arbitrary header values: nothing may throw; a date that reads is
// written again as an IMF-fixdate that reads to the same instant; a Retry-After delay is finite
// and never negative, and the wait before the next attempt is at least that delay and finite.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "network/http_date.hpp"
#include "network/retry_policy.hpp"

namespace {

using kivanto::fuzzing::require;

// "Sun, 06 Nov 1994 08:49:37 GMT", written by the C library rather than by the reader's code.
std::string imf_fixdate(std::chrono::sys_seconds instant) {
  const std::time_t seconds = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return {};
  if (parts.tm_year + 1900 < 1000 || parts.tm_year + 1900 > 9999) return {};
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(buffer, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  namespace detail = kivanto::network::detail;

  if (const auto instant = detail::parse_http_date(value)) {
    const std::string written = imf_fixdate(*instant);
    if (!written.empty()) {
      const auto again = detail::parse_http_date(written);
      require(again && *again == *instant, written.c_str());
    }
  }

  const kivanto::HttpHeaders headers{{"Content-Type", "text/plain"}, {"retry-after", std::string(value)}};
  const kivanto::Clock clock = [] { return std::chrono::system_clock::time_point{std::chrono::seconds{1767225600}}; };
  const auto delay = detail::retry_after_seconds(&headers, clock);
  if (delay) {
    require(std::isfinite(*delay) && *delay >= 0, "Retry-After delay negative or not finite");
    for (int failure = 0; failure < kivanto::HTTP_MAX_ATTEMPTS; ++failure) {
      const double wait = kivanto::network::backoff_delay(failure, 0.5, delay);
      require(std::isfinite(wait) && wait >= *delay, "wait shorter than Retry-After");
    }
  }
  return 0;
}
