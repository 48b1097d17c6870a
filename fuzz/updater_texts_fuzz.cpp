// The setup window's readings of untrusted text: builder messages (addresses decoded, tokens
// hidden, the route named), the update log's last run, and display names as the handheld cuts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "updater/core/failure_text.hpp"
#include "updater/core/palm_preview.hpp"
#include "updater/core/update_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string readable = kivanto::updater::readable_addresses(input);
  // One address alone: whatever its escapes held, no parameter of its query shows a token.
  if (input.starts_with("https://") && input.find_first_of(" \t\r\n'\"") == std::string_view::npos) {
    const std::size_t question = readable.find('?');
    for (std::size_t at = readable.find("consumerKey=", question);
         question != std::string::npos && at != std::string::npos; at = readable.find("consumerKey=", at + 1)) {
      const char before = readable[at - 1];
      const std::string_view rest = std::string_view(readable).substr(at + 12);
      const bool parameter_start = before == '?' || before == '&' || before == ':';
      if (parameter_start && !rest.empty() && rest.front() != '&' && rest.front() != ')' &&
          !rest.starts_with("REDACTED")) {
        std::abort();
      }
    }
  }
  kivanto::updater::ConfigDocument document = kivanto::updater::ConfigDocument::object();
  document["routes"] = kivanto::updater::ConfigDocument::array({{{"operator", "a"}}});
  (void)kivanto::updater::update_failure_text(input, static_cast<int>(size % 4), document);
  (void)kivanto::updater::save_failure_text(input, document);
  (void)kivanto::updater::last_update_text(input);
  if (kivanto::text::is_valid_utf8(input)) (void)kivanto::updater::handheld_name(input);
  return 0;
}
