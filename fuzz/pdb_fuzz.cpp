// Any byte string into the database file reader: only ValidationError may come out, and an
// accepted file must be rebuilt to the same bytes (save the unexamined tail of the name field,
// which the writer always zeroes, and CP932 duplicate encodings in name fields).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "roundtrip_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivanto::DatabaseData parsed;
  try {
    parsed = kivanto::parse_pdb(bytes);
  } catch (const kivanto::ValidationError&) {
    return 0;
  }
  const std::string_view payload = bytes.substr(kivanto::PDB_RECORD_OFFSET);
  kivanto::fuzzing::check_payload_round_trip(payload, parsed);
  std::string rebuilt;
  try {
    rebuilt = kivanto::build_pdb(payload, parsed.generated_seconds);
  } catch (const kivanto::ValidationError& error) {
    kivanto::fuzzing::property_broken(error.what());
  }
  const std::size_t name_end = bytes.substr(0, 32).find('\0') + 1;
  if (rebuilt.size() != bytes.size() || rebuilt.compare(0, name_end, bytes.substr(0, name_end)) != 0 ||
      rebuilt.compare(32, std::string::npos, bytes.substr(32)) != 0) {
    kivanto::fuzzing::property_broken("rebuilt file differs");
  }
  return 0;
}
