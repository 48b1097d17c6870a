#include "html/html_page.hpp"

#include "core/text.hpp"

namespace kivanto::html {
namespace {

constexpr std::size_t HTML_MARKER_CHARACTERS = 4096;

// The byte length of the first `characters` characters of valid UTF-8: continuation bytes never
// start a character, so counting the others is enough.
std::size_t prefix_bytes(std::string_view utf8, std::size_t characters) {
  std::size_t at = 0;
  std::size_t counted = 0;
  for (; at < utf8.size(); ++at) {
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80 && counted++ == characters) break;
  }
  return at;
}

}  // namespace

std::optional<std::string_view> page_fault(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.empty() || bytes.size() > max_bytes) return "is empty or too large";
  if (!text::is_valid_utf8(bytes)) return "is not UTF-8";
  const std::string_view head = bytes.substr(0, prefix_bytes(bytes, HTML_MARKER_CHARACTERS));
  if (!text::ascii_icontains(head, "<html") || bytes.find('\0') != std::string_view::npos) {
    return "is not an HTML document";
  }
  return std::nullopt;
}

}  // namespace kivanto::html
