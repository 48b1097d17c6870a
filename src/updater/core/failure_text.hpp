#pragma once
// What the setup window tells a user about a failed update or save: one Japanese lead sentence
// that says what could not be done and for which route, and the builder's own message as the
// detail, its addresses made readable. No Qt here, so the wording is tested on its own.

#include <string>
#include <string_view>

#include "updater/core/state.hpp"

namespace kivanto::updater {

struct FailureText {
  std::string lead;  // e.g. "#3 東京メトロ / 銀座線 / 銀座 / 浅草方面 の時刻表を取得できませんでした"
  std::string detail;    // the builder's message without its route prefix; may be empty
  int route_number = 0;  // the table row (1-based) the failure belongs to, 0 for the whole build
};

// A failed update. `route_number` is the error's own (KivantoUpdateError::route_number), 0 when
// it has none; a configuration fault "routes[0] ..." names route #1 by itself.
FailureText update_failure_text(std::string_view message, int route_number, const ConfigDocument& document);

// A change the configuration rules refused, or a state file that could not be written.
FailureText save_failure_text(std::string_view message, const ConfigDocument& document);

// "#3 東京メトロ / 銀座線 / 銀座 / 浅草方面" for route 3 of the document; "#3" alone when the
// document has no such route.
std::string route_label(const ConfigDocument& document, int route_number);

// The route (1-based) a configuration message "routes[N]..." is about, 0 for none.
int configuration_route_number(std::string_view message);

// `message` with every HTTPS address readable: percent-escapes of its query undone where they
// decode to UTF-8 text, and any access-token value shown as REDACTED.
std::string readable_addresses(std::string_view message);

}  // namespace kivanto::updater
