#pragma once
// The ODPT token a route's requests carry: read from the environment variable the route (or the
// configuration) names, and judged once for the form it may take inside an address. Both the
// ODPT API and the authenticated ODPT GTFS download read it here.

#include <map>
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace kivanto {

// Non-empty and free of white space (Unicode white space when the bytes are UTF-8, ASCII blanks
// otherwise): a value with a blank is never put into an address.
bool is_usable_token(std::string_view value);

// The value of the route's token variable (its token_env, else the configuration's
// odpt_token_env), looked up in `environment`, or in the process environment when it is null.
// ProviderError "ODPT token environment variable is missing: <name>" for a missing value or one
// that is not usable; only the variable's name is ever shown, never its value.
std::string read_route_token(const RouteConfig& route, const Config& config,
                             const std::map<std::string, std::string>* environment);

}  // namespace kivanto
