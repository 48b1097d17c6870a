#pragma once
// A calendar date member of a JSON document, written YYYY-MM-DD, as the GTFS Data Repository's
// feed records and the Tokyo Metro edition service both write it.

#include <chrono>
#include <string_view>

#include "core/strict.hpp"

namespace kivanto {

namespace repository {

// A YYYY-MM-DD calendar date. Failures: "<context> must be YYYY-MM-DD",
// "<context> is not a calendar date".
std::chrono::year_month_day repository_date(const Json& value, std::string_view context);

}  // namespace repository

}  // namespace kivanto
