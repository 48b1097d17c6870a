// kivanto-show's summary of any database file the reader accepts: the readable and the JSON
// summaries never fail on it, the readable one is UTF-8 with a line per route at least, and the
// JSON one survives serialisation and the strict decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "show/show_command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivanto::fuzzing::require;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  kivanto::DatabaseData database;
  try {
    database = kivanto::parse_pdb(file);
  } catch (const kivanto::ValidationError&) {
    return 0;
  }
  std::string text;
  std::string json;
  try {
    text = kivanto::show::summary_text(database);
    json = kivanto::show::summary_json(database).dump(2, ' ', false);
  } catch (const std::exception& error) {
    require(false, error.what());
  }
  require(kivanto::text::is_valid_utf8(text), "summary is not UTF-8");
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  require(lines >= database.routes.size(), "fewer summary lines than routes");
  try {
    kivanto::decode_json(json, "summary");
  } catch (const kivanto::ValidationError& error) {
    require(false, error.what());
  }
  return 0;
}
