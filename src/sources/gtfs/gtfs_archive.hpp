#pragma once
// GTFS archives: obtaining the ZIP under a size limit and picking the known tables out of it as
// untrusted input. Every name, flag and declared size is judged before anything is decompressed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/timeouts.hpp"
#include "network/transport.hpp"  // MAX_GTFS_ZIP_BYTES, also the download's limit

namespace kivanto {

inline constexpr std::size_t MAX_GTFS_MEMBERS = 128;
inline constexpr std::size_t MAX_GTFS_MEMBER_BYTES = 67108864;
inline constexpr std::size_t MAX_GTFS_UNCOMPRESSED_BYTES = 134217728;

// The nine tables this system reads, in the order their presence is judged.
inline constexpr std::string_view GTFS_KNOWN_TABLES[] = {
    "agency.txt",   "routes.txt",         "stops.txt",     "trips.txt",       "stop_times.txt",
    "calendar.txt", "calendar_dates.txt", "feed_info.txt", "frequencies.txt",
};

namespace gtfs {

// Where a feed archive comes from: its bytes, an address or local path given as text, or a path.
struct ZipBytes {
  std::string bytes;
};
using GtfsSource = std::variant<ZipBytes, std::string, std::filesystem::path>;

// One known table taken from the archive: its lower-case table name and uncompressed bytes.
struct GtfsMember {
  std::string table;
  std::string bytes;
};

}  // namespace gtfs

namespace gtfs::detail {

// The archive's bytes. Text whose scheme is http or https is downloaded (HTTPS only; a request to
// the ODPT and repository hosts is pinned to its host with the archive limit, the token appended
// for the authenticated ODPT host); other text or a path is read as a local file.
std::string read_gtfs_zip_bytes(const GtfsSource& source, HttpTransport& transport, int timeout = DEFAULT_TIMEOUT,
                                const std::optional<std::string>& token = std::nullopt);

// Whether the pages of each entry's compressed bytes go back to the system once the entry is out:
// only for an archive its owner reads no more (those bytes read as zeros afterwards).
enum class ReleaseInflated { no, yes };

// The known tables of the archive, in archive order, each keyed by its lower-case table name.
// ValidationError with the exact message of the first name, flag, size, duplicate or
// extraction rule the archive breaks.
std::vector<GtfsMember> safe_gtfs_members(std::string_view raw, ReleaseInflated release = ReleaseInflated::no);

// The same checks and extraction in two stages, for a reader that overlaps its own work with
// them. The largest table is inflated on the calling thread and handed to `largest(position,
// member)` there, then `beside_others()` runs there. Meanwhile the other tables are inflated on one
// more thread, each handed to `inflated(position, member)` there as soon as it is out, and then
// `others_done()` runs on that thread, once the largest has been handed over (or has failed). Positions are those of
// the result. No callback may throw. A failed extraction is reported as above (the first entry in archive order that
// cannot be extracted) once both threads are done.
struct StagedReading {
  std::function<void(std::size_t, GtfsMember&)> largest;
  std::function<void(std::size_t, GtfsMember&)> inflated;
  std::function<void()> others_done;
  std::function<void()> beside_others;
};
std::vector<GtfsMember> safe_gtfs_members_staged(std::string_view raw, ReleaseInflated release,
                                                 const StagedReading& reading);

}  // namespace gtfs::detail
}  // namespace kivanto
