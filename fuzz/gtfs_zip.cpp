// Any byte string given as a feed archive must end in a result or a ZipError/ValidationError,
// never in a crash, an overread or an allocation beyond the declared (and capped) sizes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const kivanto::gtfs::ZipArchive archive(bytes);
    for (const auto& entry : archive.entries()) {
      try {
        const std::string out = archive.extract(entry, 1 << 20);
        if (out.size() != entry.uncompressed_size) __builtin_trap();
      } catch (const kivanto::gtfs::ZipError&) {
      }
    }
  } catch (const kivanto::gtfs::ZipError&) {
  }
  try {
    kivanto::gtfs::detail::safe_gtfs_members(bytes);
  } catch (const kivanto::ValidationError&) {
  }
  return 0;
}
