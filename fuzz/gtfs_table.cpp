// Any byte string read as a GTFS table must give a table or a ValidationError. Rows read back by
// streaming and by random access must agree, which checks the row offsets kept for each row; and
// the table read in stretches (as large tables are, on several threads) must be the table read in
// one pass, or fail with the same message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_feed.hpp"

namespace {

using kivanto::gtfs::detail::TableReading;

// The rows as read by streaming (checked against random access), or the refusal's message.
struct Outcome {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::optional<std::string> refusal;
  bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view name, const std::string& bytes, TableReading reading) {
  Outcome outcome;
  try {
    const kivanto::gtfs::GtfsTable table = kivanto::gtfs::detail::parse_gtfs_table(name, bytes, reading);
    outcome.header = table.header();
    table.for_each_row([&](const kivanto::gtfs::RowView& row) {
      if (row.size() != table.header().size() || row.index() != outcome.rows.size()) __builtin_trap();
      const kivanto::gtfs::GtfsRecord record = table.record(row.index());
      std::vector<std::string> values;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (record.values.at(i) != row[i]) __builtin_trap();
        values.emplace_back(row[i]);
      }
      outcome.rows.push_back(std::move(values));
    });
    if (outcome.rows.size() != table.size()) __builtin_trap();
  } catch (const kivanto::ValidationError& error) {
    outcome = Outcome{};
    outcome.refusal = error.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kivanto::GTFS_KNOWN_TABLES[data[0] % 9];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (read(name, bytes, TableReading::one_pass) != read(name, bytes, TableReading::in_stretches)) __builtin_trap();
  return 0;
}
