// The updater's two stored documents on arbitrary bytes: its settings ("updater.json") and the
// configuration document the setup window edits ("kivanto.json"). Only UpdaterError may come out;
// accepted settings are normalised and survive their own save, and an accepted configuration
// document reads back from the bytes the updater would write for it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "updater/core/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto::updater;
  using kivanto::fuzzing::require;
  using kivanto::fuzzing::scratch_file;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  try {
    const Settings settings = load_settings(scratch_file("updater.json", bytes));
    require(normalize_user_names(settings.palm_users) == settings.palm_users, "settings not normalised");
    const Settings again = load_settings(scratch_file("updater.json", serialize_settings(settings)));
    require(again == settings, "saved settings read back differently");
  } catch (const kivanto::UpdaterError&) {
  }

  try {
    const ConfigDocument document = load_config_document(scratch_file("kivanto.json", bytes));
    const std::string written = serialize_document(document);
    ConfigDocument again;
    try {
      again = load_config_document(scratch_file("kivanto.json", written));
    } catch (const kivanto::UpdaterError& error) {
      require(false, error.what());
    }
    require(again == document, "saved configuration document read back differently");
  } catch (const kivanto::UpdaterError&) {
  }
  return 0;
}
