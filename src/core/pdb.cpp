#include "core/pdb.hpp"

#include "core/big_endian.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"

namespace kivanto {

namespace {

constexpr std::int64_t MAX_PALM_SECONDS = 0xFFFFFFFFLL;
constexpr std::size_t NAME_FIELD_WIDTH = 32;
constexpr std::uint32_t UNIQUE_ID_SEED = 2;
constexpr std::uint32_t RECORD_UNIQUE_ID = 1;
constexpr std::size_t MIN_FILE_SIZE = PDB_RECORD_OFFSET + PAYLOAD_HEADER_SIZE;

[[noreturn]] void fail(const char* message) { throw ValidationError(message); }

using big_endian::get_u16;
using big_endian::get_u32;
using big_endian::get_u8;
using big_endian::put_u16;
using big_endian::put_u32;
using big_endian::put_u8;

}  // namespace

std::string build_pdb(std::string_view payload, std::int64_t generated_seconds) {
  // Only a payload that our own reader accepts gets wrapped.
  const DatabaseData decoded = parse_payload(payload);
  if (decoded.generated_seconds != generated_seconds) {
    throw ValidationError("PDB and payload timestamps differ");
  }
  const auto seconds = static_cast<std::uint32_t>(generated_seconds);
  std::string out;
  out.reserve(static_cast<std::size_t>(PDB_RECORD_OFFSET) + payload.size());
  out += DB_NAME;
  out.resize(NAME_FIELD_WIDTH, '\0');
  put_u16(out, DB_ATTRIBUTES);
  put_u16(out, DB_VERSION);
  put_u32(out, seconds);  // creation
  put_u32(out, seconds);  // modification
  put_u32(out, 0);        // last backup
  put_u32(out, 0);        // modification number
  put_u32(out, 0);        // application info
  put_u32(out, 0);        // sort info
  out += DB_TYPE;
  out += DB_CREATOR;
  put_u32(out, UNIQUE_ID_SEED);
  put_u32(out, 0);  // next record list
  put_u16(out, 1);  // record count
  put_u32(out, PDB_RECORD_OFFSET);
  put_u8(out, 0);  // record attributes
  put_u8(out, RECORD_UNIQUE_ID >> 16);
  put_u16(out, RECORD_UNIQUE_ID & 0xFFFF);
  put_u16(out, 0);  // gap after the record list
  out += payload;
  return out;
}

DatabaseData parse_pdb(std::string_view file_bytes) {
  if (file_bytes.size() < MIN_FILE_SIZE) fail("PDB is truncated");
  const auto name_field = file_bytes.substr(0, NAME_FIELD_WIDTH);
  const auto name = name_field.substr(0, name_field.find('\0'));
  const std::uint32_t creation = get_u32(file_bytes, 36);
  const std::uint32_t modification = get_u32(file_bytes, 40);
  if (name != DB_NAME || get_u16(file_bytes, 32) != static_cast<std::uint32_t>(DB_ATTRIBUTES) ||
      get_u16(file_bytes, 34) != static_cast<std::uint32_t>(DB_VERSION) || get_u32(file_bytes, 44) != 0 ||
      get_u32(file_bytes, 48) != 0 || get_u32(file_bytes, 52) != 0 || get_u32(file_bytes, 56) != 0 ||
      file_bytes.substr(60, 4) != DB_TYPE || file_bytes.substr(64, 4) != DB_CREATOR ||
      get_u32(file_bytes, 68) != UNIQUE_ID_SEED || get_u32(file_bytes, 72) != 0 || get_u16(file_bytes, 76) != 1) {
    fail("PDB header is invalid");
  }
  if (get_u32(file_bytes, 78) != static_cast<std::uint32_t>(PDB_RECORD_OFFSET) || get_u8(file_bytes, 82) != 0 ||
      get_u8(file_bytes, 83) != (RECORD_UNIQUE_ID >> 16) || get_u16(file_bytes, 84) != (RECORD_UNIQUE_ID & 0xFFFF) ||
      get_u16(file_bytes, 86) != 0) {
    fail("PDB record list is invalid");
  }
  DatabaseData data = parse_payload(file_bytes.substr(PDB_RECORD_OFFSET));
  if (data.generated_seconds != static_cast<std::int64_t>(creation) || creation != modification) {
    fail("PDB timestamps disagree");
  }
  return data;
}

DatabaseData read_pdb_file(const std::filesystem::path& path) {
  // No valid database exceeds the largest payload plus its container, so reading one byte more
  // than that judges any file exactly as reading all of it would, and a huge file or an endless
  // device cannot exhaust memory.
  constexpr std::size_t kLargestFile = PDB_RECORD_OFFSET + MAX_PAYLOAD_SIZE;
  return parse_pdb(read_file_prefix(path, kLargestFile + 1));
}

std::int64_t palm_seconds(Instant instant) {
  // duration_cast truncates toward zero, which is the rounding the header dates use.
  const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
  const std::int64_t seconds = unix_seconds + PALM_UNIX_EPOCH_DELTA;
  if (seconds <= 0 || seconds > MAX_PALM_SECONDS) {
    throw ValidationError("generated datetime is outside Palm range");
  }
  return seconds;
}

std::chrono::year_month_day tokyo_date(Instant instant) {
  const auto tokyo = instant + std::chrono::minutes(TOKYO_OFFSET_MINUTES);
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(tokyo)};
}

std::chrono::year_month_day tokyo_today() {
  return tokyo_date(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

}  // namespace kivanto
