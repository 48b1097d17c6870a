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

constexpr Utf8Step decode_utf8_step(std::string_view bytes) noexcept {
  if (bytes.empty()) return {};
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // E0 80..9F would be overlong
    if (lead == 0xED) high = 0x9F;  // ED A0..BF would be a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // F0 80..8F would be overlong
    if (lead == 0xF4) high = 0x8F;  // F4 90.. would exceed U+10FFFF
  }
  // C0, C1 and F5..FF never start a sequence; 80..BF only continue one.
  if (length == 0) return {0xFFFD, 1, false};
  std::size_t valid = 1;  // bytes of the maximal subpart seen so far
  while (valid < length && valid < bytes.size()) {
    const unsigned char c = at(valid);
    if (c < (valid == 1 ? low : 0x80) || c > (valid == 1 ? high : 0xBF)) break;
    code_point = (code_point << 6) | (c & 0x3Fu);
    ++valid;
  }
  if (valid != length) return {0xFFFD, valid, false};
  return {code_point, length, true};
}

}  // namespace kivanto::text
