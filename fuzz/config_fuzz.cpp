// Any byte string either yields a Config or fails with a builder error: no adapter error kind,
// library exception or crash may escape the configuration reader. The same bytes are also read as
// a clock time, which must fail only with ValidationError and stay in range when it reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers/configuration.hpp"
#include "core/departures.hpp"
#include "core/errors.hpp"
#include "core/strict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const kivanto::Config config = kivanto::parse_config(kivanto::decode_json(input, "config"), "/base");
    if (config.routes.size() > 15 || config.timeout < 1 || config.timeout > 120) std::abort();
  } catch (const kivanto::KivantoUpdateError&) {
  }
  try {
    const kivanto::Departure departure = kivanto::parse_departure(input);
    if (departure < 0 || departure > 1799) std::abort();
  } catch (const kivanto::ValidationError&) {
  }
  return 0;
}
