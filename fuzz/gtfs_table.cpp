// Any byte string read as a GTFS table must give a table or a ValidationError. Rows read back by
// streaming and by random access must agree, which checks the row offsets kept for each row.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kivanto::GTFS_KNOWN_TABLES[data[0] % 9];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const kivanto::gtfs::GtfsTable table = kivanto::gtfs::detail::parse_gtfs_table(name, std::move(bytes));
    std::size_t count = 0;
    table.for_each_row([&](const kivanto::gtfs::RowView& row) {
      if (row.size() != table.header().size() || row.index() != count) __builtin_trap();
      const kivanto::gtfs::GtfsRecord record = table.record(row.index());
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (record.values.at(i) != row[i]) __builtin_trap();
      }
      ++count;
    });
    if (count != table.size()) __builtin_trap();
  } catch (const kivanto::ValidationError&) {
  }
  return 0;
}
