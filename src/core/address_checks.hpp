#pragma once
// The pieces every pinned-site address rule of the sources is made of: ASCII character classes,
// the plain-text check of an address as typed or scraped, and the HTTPS, host and port tests of
// a split address. Each source's own rules sit in its folder; these are what they share.

#include <string>
#include <string_view>

#include "core/text.hpp"
#include "core/url.hpp"

namespace kivanto::address_checks {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Small non-negative numbers written in ASCII digits that the caller has already checked.
inline int digits_value(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

inline std::string_view strip_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The first check of the JR East and Tokyo Metro rules: the address as typed or scraped must not
// carry white space at its ends (Unicode white space, so an ideographic space counts) or a
// control character anywhere. Bytes that are not UTF-8 fail here as well; the splitter would
// refuse them anyway.
inline bool is_plain_address_text(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
  }
  const auto code_points = text::decode_utf8(value);
  if (!code_points) return false;
  return !text::is_unicode_whitespace(code_points->front()) && !text::is_unicode_whitespace(code_points->back());
}

inline bool is_https(const url::SplitUrl& parts) { return text::ascii_iequals(parts.scheme, "https"); }

// The named site, not a bracketed literal that merely spells the same letters.
inline bool host_is(const url::SplitUrl& parts, std::string_view host) {
  return parts.has_authority && parts.authority.find('[') == std::string::npos && parts.hostname() == host;
}

// Port absent or the HTTPS default. An invalid port never passes.
inline bool default_port(const url::SplitUrl& parts) {
  const url::Port port = parts.port();
  return !port.present || (port.valid && port.value == 443);
}

}  // namespace kivanto::address_checks
