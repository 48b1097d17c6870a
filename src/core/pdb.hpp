#pragma once
// The Palm database container: one record holding the payload, every header field fixed, so only
// files of this builder's own shape are accepted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/payload.hpp"

namespace kivanto {

inline constexpr std::string_view DB_NAME = "Kivanto Data";
inline constexpr std::string_view DB_TYPE = "DATA";
inline constexpr std::string_view DB_CREATOR = "Kvnt";
inline constexpr int DB_ATTRIBUTES = 0x0018;
inline constexpr int DB_VERSION = 1;
inline constexpr std::string_view PDB_FILENAME = "KivantoData.pdb";
inline constexpr std::int64_t PALM_UNIX_EPOCH_DELTA = 2082844800;
inline constexpr int PDB_HEADER_SIZE = 78;
inline constexpr int PDB_RECORD_ENTRY_SIZE = 8;
inline constexpr int PDB_RECORD_OFFSET = 88;

// An instant is always zone-aware: std::chrono::sys_time is UTC by definition, so a "naive"
// instant cannot be expressed and needs no runtime check.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

std::string build_pdb(std::string_view payload, std::int64_t generated_seconds);
DatabaseData parse_pdb(std::string_view file_bytes);

// Reads a database file from disk and decodes it with parse_pdb: what every command that checks or
// shows an existing file does. OsError when the file cannot be read; ValidationError as parse_pdb.
DatabaseData read_pdb_file(const std::filesystem::path& path);

// Whole seconds since 1904-01-01T00:00:00Z; ValidationError "generated datetime is outside Palm
// range" outside 1..4294967295.
std::int64_t palm_seconds(Instant instant);

// The calendar date at the fixed offset UTC+9: every date rule of one run uses it.
std::chrono::year_month_day tokyo_date(Instant instant);

// Today's date in Tokyo by the system clock: the day a listing or a picker goes by unless the user
// names one (a build takes its date from its own run instead).
std::chrono::year_month_day tokyo_today();

}  // namespace kivanto
