// Any byte string into the payload reader: only ValidationError may come out, and whatever is
// accepted must be written back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "core/payload.hpp"
#include "roundtrip_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivanto::DatabaseData parsed;
  try {
    parsed = kivanto::parse_payload(bytes);
  } catch (const kivanto::ValidationError&) {
    return 0;
  }
  kivanto::fuzzing::check_payload_round_trip(bytes, parsed);
  return 0;
}
