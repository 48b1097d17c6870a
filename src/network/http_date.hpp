#pragma once
// Dates as HTTP headers carry them (Retry-After, and the freshness headers a cache may read).

#include <chrono>
#include <optional>
#include <string_view>

namespace kivanto::network::detail {

// An RFC 5322 date-time (optional day name, two- to four-digit year, optional seconds, numeric or
// named zone; no zone means UTC), an RFC 850 date or an asctime date, as a time point;
// std::nullopt when unreadable or out of range.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace kivanto::network::detail
