#pragma once
// The injectable network interface. Every source receives an HttpTransport instead of opening
// connections itself, so tests and embedding programs can substitute their own.

#include <string>
#include <string_view>

// Only declared here: a source that reads JSON includes core/strict.hpp itself, and the many that
// read bytes do not pay for parsing the JSON library.
#include <nlohmann/json_fwd.hpp>

namespace kivanto {

using Json = nlohmann::json;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // The body of a successful response; ProviderError on any failure.
  virtual std::string get_bytes(std::string_view url, int timeout_seconds) = 0;
  // The body decoded strictly; ValidationError (context: the redacted address) for a bad body.
  virtual Json get_json(std::string_view url, int timeout_seconds);
};

}  // namespace kivanto
