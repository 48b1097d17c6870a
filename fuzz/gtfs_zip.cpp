// Any byte string given as a feed archive must end in a result or a ZipError/ValidationError,
// never in a crash, an overread or an allocation beyond the declared (and capped) sizes. An
// archive whose members pass goes on through the feed code: the tables, the core references and
// the picker catalogue, which must then hold only identifiers of the feed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/gtfs/gtfs_feed.hpp"
#include "sources/gtfs/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const gtfs::ZipArchive archive(bytes);
    for (const auto& entry : archive.entries()) {
      try {
        const std::string out = archive.extract(entry, 1 << 20);
        if (out.size() != entry.uncompressed_size) __builtin_trap();
      } catch (const gtfs::ZipError&) {
      }
    }
  } catch (const gtfs::ZipError&) {
  }
  try {
    gtfs::detail::safe_gtfs_members(bytes);
  } catch (const ValidationError&) {
    return 0;
  }
  try {
    const gtfs::GtfsFeed feed = gtfs::detail::parse_gtfs_feed(bytes);
    const gtfs::GtfsCore core = gtfs::detail::validate_gtfs_core(feed);
    const GtfsCatalogIndex index = gtfs::detail::catalog_index_from_feed(feed);
    for (const auto& [route, stops] : index.route_stops) {
      fuzzing::require(core.routes.contains(route), "catalogue route not in the feed");
      for (const std::string& stop : stops)
        fuzzing::require(core.stops.contains(stop), "catalogue stop not in the feed");
    }
    gtfs::detail::catalog_entries_from_index(index);
  } catch (const KivantoUpdateError&) {
  } catch (const UpdaterError&) {
  }
  return 0;
}
