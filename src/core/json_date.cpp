/*
 * Turns a JSON value into a calendar date in two stages: the text must first have the exact
 * ten-character shape, and the numbers in it must then name a real day. Each stage throws its own
 * ProviderError, which starts with the caller's context.
 */
#include "core/json_date.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/address_checks.hpp"
#include "core/errors.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"

namespace kivanto {
namespace {

using namespace address_checks;
using text::is_ascii_digits;

}  // namespace

namespace repository {

std::chrono::year_month_day repository_date(const Json& value, std::string_view context) {
  const std::string date = strict::text(value, context);
  const std::string_view view = date;
  // The length test stands first so that the fixed indexes after it stay inside the text;
  // "2024-1-05" has nine characters and fails here.
  if (view.size() != 10 || view[4] != '-' || view[7] != '-' || !is_ascii_digits(view.substr(0, 4)) ||
      !is_ascii_digits(view.substr(5, 2)) || !is_ascii_digits(view.substr(8, 2))) {
    throw ProviderError(std::string(context) + " must be YYYY-MM-DD");
  }
  const int year = digits_value(view.substr(0, 4));
  // Building a year_month_day checks nothing, so "2023-02-30" gets this far and is only caught by
  // ok().
  const std::chrono::year_month_day result{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(digits_value(view.substr(5, 2)))},
                                           std::chrono::day{static_cast<unsigned>(digits_value(view.substr(8, 2)))}};
  // Year 0 is no calendar year in the proleptic Gregorian calendar dates are read in.
  if (year < 1 || !result.ok()) {
    throw ProviderError(std::string(context) + " is not a calendar date");
  }
  return result;
}

}  // namespace repository

}  // namespace kivanto
