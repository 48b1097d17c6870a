#include "core/query_url.hpp"

#include "core/url.hpp"

namespace kivanto {

std::string form_encode_parameters(const QueryParameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out.push_back('&');
    out += url::form_encode(name);
    out.push_back('=');
    out += url::form_encode(value);
  }
  return out;
}

std::string query_url(std::string_view base, std::string_view resource, const QueryParameters& parameters) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out.push_back('/');
  out.append(resource);
  out.push_back('?');
  out += form_encode_parameters(parameters);
  return out;
}

}  // namespace kivanto
