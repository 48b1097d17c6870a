// Any byte string either indexes cleanly or fails with CsvError; the indexed fields must lie
// inside the input, and the streaming reader must agree with the table record for record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"

using kivanto::csv::CsvError;
using kivanto::csv::CsvOptions;
using kivanto::csv::CsvRow;
using kivanto::csv::CsvTable;
using kivanto::csv::LineEnds;

namespace {

void check(std::string_view input, LineEnds line_ends) {
  const CsvOptions options{line_ends};
  bool table_failed = false;
  CsvTable table;
  try {
    table = CsvTable::parse(input, options);
  } catch (const CsvError&) {
    table_failed = true;
  }
  std::size_t streamed = 0;
  bool stream_failed = false;
  try {
    kivanto::csv::for_each_record(
        input,
        [&](const CsvRow& row) {
          if (table_failed) return true;
          if (row.index != streamed || streamed >= table.size()) std::abort();
          const auto record = table[streamed];
          if (record.size() != row.fields.size() || record.line() != row.line) std::abort();
          if (row.offset >= input.size()) std::abort();
          if (!row.fields.empty()) {
            // The first field's content starts at the record, or one byte later after a quote.
            const auto first = static_cast<std::size_t>(row.fields[0].raw.data() - input.data());
            if (first != row.offset && !(first == row.offset + 1 && input[row.offset] == '"')) std::abort();
          }
          for (std::size_t i = 0; i < record.size(); ++i) {
            const auto field = record[i];
            if (field.raw.data() < input.data() || field.raw.data() + field.raw.size() > input.data() + input.size())
              std::abort();
            if (field.raw != row.fields[i].raw || field.escaped != row.fields[i].escaped) std::abort();
            std::string scratch;
            if (!field.equals(field.text(scratch))) std::abort();
          }
          ++streamed;
          return true;
        },
        options);
  } catch (const CsvError&) {
    stream_failed = true;
  }
  if (table_failed != stream_failed) std::abort();
  if (!table_failed && streamed != table.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, LineEnds::cr_lf_or_crlf);
  check(input, LineEnds::crlf_or_lf);
  return 0;
}
