#pragma once
// The one query-address encoder of the system: the ODPT API, the GTFS Data Repository, the ODPT
// catalogue search and the Tokyo Metro edition service all form-encode their parameters the same
// way, so that a request is spelled identically wherever it is built and logged.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivanto {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded of the UTF-8 bytes: letters, digits and "-._~" stay, a space
// becomes "+", every other byte becomes "%" and two upper-case hex digits (":" is %3A).
std::string form_encode(std::string_view value);

// "name=value" pairs in the given order, each side form-encoded, joined by "&".
std::string form_encode_parameters(const QueryParameters& parameters);

// base without trailing "/", "/", the resource name unchanged (its colon stays), "?" (always), then
// the encoded parameters in insertion order.
std::string query_url(std::string_view base, std::string_view resource, const QueryParameters& parameters);

}  // namespace kivanto
