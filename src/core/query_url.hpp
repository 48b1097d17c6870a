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

// "name=value" pairs in the given order, each side form-encoded by url::form_encode (":" is %3A),
// joined by "&".
std::string form_encode_parameters(const QueryParameters& parameters);

// base without trailing "/", "/", the resource name unchanged (its colon stays), "?" (always), then
// the encoded parameters in insertion order.
std::string query_url(std::string_view base, std::string_view resource, const QueryParameters& parameters);

}  // namespace kivanto
