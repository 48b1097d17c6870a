/*
 * Checks, decodes, encodes, trims, splits and searches text held as byte strings, and converts it
 * to and from CP932 and ASCII. Multi-byte UTF-8 is read through decode_one, a thin wrapper over
 * the shared step decoder, and code points are written back through append_utf8, while the line
 * splitter and the ASCII helpers work on raw bytes. The strict conversions give up with nullopt at
 * the first bad input, whereas for_terminal substitutes and carries on. Trimming and splitting
 * return views into the caller's storage, so that storage must outlive the results. No function
 * here keeps state between calls.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/cp932_table.hpp"
#include "core/utf8.hpp"
#include "core/utf8_replace.hpp"

namespace kivanto::text {

namespace {

using Byte = unsigned char;

// Length of the well-formed UTF-8 sequence at p (1 to 4) with its code point, or 0 when the bytes
// there are ill-formed.
inline std::size_t decode_one(const Byte* p, std::size_t n, char32_t& code_point) {
  const Utf8Step step = decode_utf8_step(std::string_view(reinterpret_cast<const char*>(p), n));
  // Zero can stand for failure because a well-formed sequence has at least one byte; code_point is
  // then left as the caller set it.
  if (!step.valid) return 0;
  code_point = step.code_point;
  return step.length;
}

inline const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

// Most of our text is ASCII; skipping it eight bytes at a time keeps validation cheap.
inline std::size_t skip_ascii(const Byte* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    // Copying through memcpy avoids an unaligned read, since p + i may be any address.
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    // The mask picks the top bit of each of the eight bytes, so byte order does not matter. The
    // loop stops in front of the whole block that holds a non-ASCII byte, and a tail shorter than
    // eight is never looked at. The result is therefore a multiple of 8 that may fall short of the
    // first non-ASCII byte, and callers must go on byte by byte.
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  return i;
}

// Length of the white-space character at the start of the text, or 0.
inline std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  char32_t code_point = 0;
  const std::size_t length = decode_one(bytes_of(text), text.size(), code_point);
  return length != 0 && is_unicode_whitespace(code_point) ? length : 0;
}

// Length of the white-space character at the end of the text, or 0.
inline std::size_t trailing_space(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t start = n;
  // Step back over at most three continuation bytes to the start of the last character.
  while (start > 0 && n - start < 4) {
    --start;
    if ((static_cast<Byte>(text[start]) & 0xC0) != 0x80) break;
  }
  if (start == n) return 0;
  char32_t code_point = 0;
  const std::size_t length = decode_one(bytes_of(text) + start, n - start, code_point);
  // The sequence must reach exactly to the end of the text. For a space followed by a stray 0x80,
  // the step back lands on the space, which decodes with length 1 while two bytes remain, so
  // nothing is trimmed.
  return length == n - start && is_unicode_whitespace(code_point) ? length : 0;
}

// Bytes from 0x80 up pass through unchanged, so lower-casing cannot damage a multi-byte UTF-8
// sequence.
inline char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view bytes) {
  const Byte* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::size_t i = skip_ascii(p, n);
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

}  // namespace

// --- UTF-8 -------------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes) {
  const Byte* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      i += skip_ascii(p + i, n - i);
      // skip_ascii returns 0 when fewer than eight bytes are left or the next eight include a
      // non-ASCII one. This single step then guarantees progress: "abc" is passed in three rounds
      // of one byte each.
      if (i < n && p[i] < 0x80) ++i;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = decode_one(p + i, n - i, code_point);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  const Byte* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::u32string out;
  out.reserve(n);  // never more code points than bytes
  std::size_t i = 0;
  while (i < n) {
    char32_t code_point = 0;
    const std::size_t length = decode_one(p + i, n - i, code_point);
    if (length == 0) return std::nullopt;
    out.push_back(code_point);
    i += length;
  }
  return out;
}

// Picks the shortest form by range and puts six bits in each trailing byte. U+3042 takes the
// three-byte branch and becomes E3 81 82. Both refusals come before any push, so out is unchanged
// when this throws.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      throw std::invalid_argument("surrogate code point cannot be encoded as UTF-8");
    }
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    throw std::invalid_argument("code point above U+10FFFF cannot be encoded as UTF-8");
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  // One byte per code point is only the lower bound; the string grows when the text is not all
  // ASCII.
  out.reserve(code_points.size());
  for (const char32_t code_point : code_points) append_utf8(out, code_point);
  return out;
}

// --- Unicode classes ------------------------------------------------------------------------------

// The White_Space property is 25 code points and has not changed since Unicode 6.3 (which took
// U+180E out); a list keeps the text helpers free of ICU, so that the updater's Windows units build
// without it. The core tests compare the list with ICU's property for every code point.
bool is_unicode_whitespace(char32_t code_point) {
  // U+001C to U+001E are not white space here although split_lines breaks at them, so trim leaves
  // them in place.
  if (code_point <= 0x20) return code_point == 0x20 || (code_point >= 0x09 && code_point <= 0x0D);
  if (code_point < 0x85) return false;
  if (code_point <= 0x3000) {
    switch (code_point) {
      case 0x85:
      case 0xA0:
      case 0x1680:
      case 0x2028:
      case 0x2029:
      case 0x202F:
      case 0x205F:
      case 0x3000:
        return true;
      default:
        return code_point >= 0x2000 && code_point <= 0x200A;
    }
  }
  return false;
}

// Each loop removes one character per round and ends when its helper returns 0, which also happens
// on empty text and on an ill-formed sequence at that end. Text of white space alone is used up by
// the first loop.
std::string_view trim(std::string_view utf8) {
  while (const std::size_t length = leading_space(utf8)) utf8.remove_prefix(length);
  while (const std::size_t length = trailing_space(utf8)) utf8.remove_suffix(length);
  return utf8;
}

bool is_blank(std::string_view utf8) { return trim(utf8).empty(); }

// Two separators in a row give an empty line between them: "a\r\n\nb" yields "a", "" and "b".
// Empty input yields no lines at all.
std::vector<std::string_view> split_lines(std::string_view utf8) {
  std::vector<std::string_view> lines;
  const Byte* p = bytes_of(utf8);
  const std::size_t n = utf8.size();
  std::size_t line_start = 0;
  std::size_t i = 0;
  // Every separator is found by its bytes: in UTF-8 no other character contains them.
  while (i < n) {
    std::size_t separator = 0;
    switch (p[i]) {
      case 0x0A:
      case 0x0B:
      case 0x0C:
      case 0x1C:
      case 0x1D:
      case 0x1E:
        separator = 1;
        break;
      case 0x0D:
        // CR LF has to be taken as one separator, otherwise each such line end would add an empty
        // line.
        separator = (i + 1 < n && p[i + 1] == 0x0A) ? 2 : 1;
        break;
      case 0xC2:  // NEL U+0085
        // Other characters share this lead byte, such as U+00A0 (C2 A0); they leave separator at 0
        // and are stepped over as ordinary bytes.
        if (i + 1 < n && p[i + 1] == 0x85) separator = 2;
        break;
      case 0xE2:  // LS U+2028, PS U+2029
        if (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) separator = 3;
        break;
      default:
        break;
    }
    if (separator == 0) {
      ++i;
      continue;
    }
    lines.push_back(utf8.substr(line_start, i - line_start));
    i += separator;
    line_start = i;
  }
  // After a final separator line_start equals n, so no empty last line is added.
  if (line_start < n) lines.push_back(utf8.substr(line_start));
  return lines;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_icontains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  // Tries every start position, so the cost grows with the product of both lengths. An empty
  // needle matches at position 0, even in an empty haystack.
  for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
    if (ascii_iequals(haystack.substr(start, needle.size()), needle)) return true;
  }
  return false;
}

std::string_view trim_ascii(std::string_view bytes) {
  constexpr std::string_view kWhitespace = " \t\r\n\v\f";
  const auto first = bytes.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  // This search cannot fail, because a byte that is not white space was already found above.
  const auto last = bytes.find_last_not_of(kWhitespace);
  return bytes.substr(first, last - first + 1);
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string for_terminal(std::string_view bytes) {
  const std::string valid = utf8_with_replacement(bytes);
  const auto unsafe = [](char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200E || c == 0x200F || c == 0x061C;
  };
  // The replacement step must come first: strict decoding returns nullopt for the whole text on a
  // single ill-formed byte, and the fallback would then leave nothing to print.
  const std::u32string code_points = decode_utf8(valid).value_or(std::u32string{});
  // Returns the repaired text and not the input, so ill-formed bytes stay replaced on this path
  // too.
  if (std::none_of(code_points.begin(), code_points.end(), unsafe)) return valid;
  std::string out;
  out.reserve(valid.size());
  // Only the control character itself is replaced: in an escape sequence ESC becomes U+FFFD and
  // the printable characters after it remain as plain text.
  for (const char32_t c : code_points) append_utf8(out, unsafe(c) ? U'\uFFFD' : c);
  return out;
}

std::string line_and_column(std::string_view bytes, std::size_t offset) {
  // An offset past the end counts as the end.
  offset = std::min(offset, bytes.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start);
}

// --- CP932 -------------------------------------------------------------------------------------

std::optional<std::string> encode_cp932_char(char32_t code_point) {
  // Must precede the 16-bit cast below, which would otherwise turn U+1F600 into 0xF600 and look up
  // the wrong character.
  if (code_point > 0xFFFF) return std::nullopt;  // the code page has nothing outside the BMP
  const auto* first = detail::cp932_encode_code_points;
  const auto* last = first + detail::cp932_encode_count;
  const auto key = static_cast<std::uint16_t>(code_point);
  // The binary search relies on the code point table being in ascending order, and the byte table
  // must keep the same order because the position found here indexes it.
  const auto* found = std::lower_bound(first, last, key);
  if (found == last || *found != key) return std::nullopt;
  const std::uint16_t bytes = detail::cp932_encode_bytes[found - first];
  if (bytes <= 0xFF) return std::string(1, static_cast<char>(bytes));
  // Two-byte values are stored with the lead byte on top: 0x8160 is written as 81 60.
  return std::string{static_cast<char>(bytes >> 8), static_cast<char>(bytes & 0xFF)};
}

std::optional<std::string> encode_cp932(std::string_view utf8) {
  const Byte* p = bytes_of(utf8);
  const std::size_t n = utf8.size();
  std::string out;
  out.reserve(n);  // never more CP932 bytes than UTF-8 bytes
  std::size_t i = 0;
  while (i < n) {
    // The shortcut applies only where the table maps the byte to itself; any other byte takes the
    // full lookup below.
    if (p[i] < 0x80 && detail::cp932_single_byte[p[i]] == p[i]) {
      out.push_back(static_cast<char>(p[i]));
      ++i;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = decode_one(p + i, n - i, code_point);
    if (length == 0) return std::nullopt;
    std::optional<std::string> bytes = encode_cp932_char(code_point);
    if (!bytes) return std::nullopt;
    out += *bytes;
    i += length;
  }
  return out;
}

std::optional<std::string> decode_cp932(std::string_view bytes) {
  const Byte* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + n / 2);  // a two-byte character becomes at most three UTF-8 bytes
  std::size_t i = 0;
  while (i < n) {
    const Byte lead = p[i];
    // A negative entry means the byte is not a character by itself and may start a pair.
    const std::int32_t single = detail::cp932_single_byte[lead];
    if (single >= 0) {
      append_utf8(out, static_cast<char32_t>(single));
      ++i;
      continue;
    }
    const std::uint8_t row = detail::cp932_lead_row[lead];
    if (row == 0 || i + 1 >= n) return std::nullopt;  // undefined byte, or a truncated pair
    // Rows are numbered from 1 so that 0 can mean "not a lead byte". Each row has 256 entries, one
    // per possible second byte: row 2 with second byte 0x40 reads entry 256 + 64 = 320.
    const std::uint16_t code_point = detail::cp932_pairs[(row - 1) * 256u + p[i + 1]];
    // Zero marks a pair without a mapping, which fails the whole conversion.
    if (code_point == 0) return std::nullopt;
    append_utf8(out, code_point);
    i += 2;
  }
  return out;
}

// --- ASCII -------------------------------------------------------------------------------------

std::optional<std::string> encode_ascii(std::string_view utf8) {
  if (!is_ascii(utf8)) return std::nullopt;
  // ASCII bytes are already their own UTF-8 form, so both directions are a check and a copy. Empty
  // input gives an empty string, not nullopt.
  return std::string(utf8);
}

std::optional<std::string> decode_ascii(std::string_view bytes) {
  if (!is_ascii(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace kivanto::text
