#pragma once
// The one UTF-8 decoder of the system, one step at a time. The ranges are those of the Unicode
// well-formed byte sequence table, which rules out overlong forms, surrogates and values above
// U+10FFFF without a second check. Standard library only, so that the Windows platform layer,
// built on its own, shares it.

#include <cstddef>
#include <string_view>

namespace kivanto::text {

// What the bytes at the start of a text decode to. A well-formed sequence gives its code point
// and length (1 to 4); ill-formed bytes give U+FFFD and the length of the maximal ill-formed
// subpart (at least 1), so that skipping it and going on replaces as Unicode recommends:
// "\xE6\x9D" is one replacement, "\xFF\xFF" two. An empty text gives length 0.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

namespace detail {

// The allowed range of the second byte after `lead`, and the sequence length (0: no lead).
struct Utf8Lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

constexpr Utf8Lead utf8_lead(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 80..9F would be overlong, ED A0..BF a surrogate.
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 80..8F would be overlong, F4 90.. above U+10FFFF.
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};  // C0, C1 and F5..FF never start a sequence; 80..BF only continue one
}

constexpr bool continues(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace detail

constexpr Utf8Step decode_utf8_step(std::string_view bytes) noexcept {
  const std::size_t n = bytes.size();
  if (n == 0) return {};
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};
  const detail::Utf8Lead lead = detail::utf8_lead(b0);
  if (lead.length == 0) return {0xFFFD, 1, false};
  // Well-formed text is the common case: the whole sequence at once.
  if (n >= lead.length && at(1) >= lead.low && at(1) <= lead.high) {
    if (lead.length == 2) return {static_cast<char32_t>(((b0 & 0x1Fu) << 6) | (at(1) & 0x3Fu)), 2, true};
    if (lead.length == 3 && detail::continues(at(2))) {
      return {static_cast<char32_t>(((b0 & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu)), 3, true};
    }
    if (lead.length == 4 && detail::continues(at(2)) && detail::continues(at(3))) {
      return {static_cast<char32_t>(((b0 & 0x07u) << 18) | ((at(1) & 0x3Fu) << 12) | ((at(2) & 0x3Fu) << 6) |
                                    (at(3) & 0x3Fu)),
              4, true};
    }
  }
  // Ill-formed: how far the bytes could still have been the start of a sequence.
  std::size_t valid = 1;
  if (n > 1 && at(1) >= lead.low && at(1) <= lead.high) {
    valid = 2;
    while (valid < lead.length && valid < n && detail::continues(at(valid))) ++valid;
  }
  return {0xFFFD, valid, false};
}

}  // namespace kivanto::text
