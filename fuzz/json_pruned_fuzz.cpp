// The shape-pruned JSON decoder against the whole one, on arbitrary bytes and for the shapes the
// ODPT route fetch uses plus a few of its own: both refuse exactly the same inputs with exactly
// the same message, and what the pruned reading keeps is the whole document cut to the shape by
// an independent walk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/strict.hpp"
#include "fuzz_support.hpp"
#include "sources/odpt/odpt_route.hpp"

namespace {

using kivanto::Json;
using kivanto::JsonShape;
using kivanto::fuzzing::require;

// Arrays hand their shape on to their elements; an object keeps only the members the shape names.
Json cut(const Json& value, const JsonShape& shape) {
  if (shape.keep_all) return value;
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(cut(element, shape));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, below] : shape.members) {
      if (const auto found = value.find(name); found != value.end()) out[name] = cut(*found, below);
    }
    return out;
  }
  return value;
}

JsonShape keep(std::initializer_list<std::pair<const char*, JsonShape>> members) {
  JsonShape shape;
  for (const auto& [name, below] : members) shape.members.emplace(name, below);
  return shape;
}

const JsonShape kAll{true, {}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<Json> whole;
  std::string whole_message;
  try {
    whole = kivanto::decode_json(bytes, "fuzz");
  } catch (const kivanto::ValidationError& error) {
    whole_message = error.what();
  }

  namespace odpt = kivanto::odpt::detail;
  // The production shapes also demand a list of objects at the root, refused as the ODPT reader
  // refuses it; that demand is the documented difference from the whole decoder, so it is left out.
  const auto members_only = [](JsonShape shape) {
    shape.list_of_mappings.clear();
    return shape;
  };
  static const JsonShape shapes[] = {
      members_only(odpt::answer_shape("odpt:StationTimetable")),
      members_only(odpt::answer_shape("odpt:BusstopPoleTimetable")),
      members_only(odpt::answer_shape("odpt:BusTimetable")),
      JsonShape{},
      kAll,
      keep({{"a", keep({{"b", kAll}, {"c", JsonShape{}}})}, {"", kAll}, {"d", keep({{"a", kAll}})}}),
  };
  for (const JsonShape& shape : shapes) {
    std::optional<Json> pruned;
    std::string pruned_message;
    try {
      pruned = kivanto::decode_json(bytes, "fuzz", shape);
    } catch (const kivanto::ValidationError& error) {
      pruned_message = error.what();
    }
    require(pruned.has_value() == whole.has_value(), "the two decoders disagree on the verdict");
    if (!whole) {
      require(pruned_message == whole_message, "the two decoders refuse with different messages");
      continue;
    }
    require(*pruned == cut(*whole, shape), "pruned document differs from the cut whole document");
  }
  return 0;
}
