#pragma once
// Text utilities shared by every component. Text is UTF-8 in std::string; bytes are std::string
// too. Case folding and digit values come from ICU (text_icu.cpp), never from tables of our own;
// two exceptions: the 25 code points of White_Space, a list checked against ICU by the tests so
// that the helpers the updater's Windows layer needs build without ICU, and CP932 (no converter
// available here matches the reference code page, so we carry a generated table).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivanto::text {

// --- UTF-8 -------------------------------------------------------------------------------------

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Decodes strict UTF-8; std::nullopt on any ill-formed byte.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Encodes code points as UTF-8. Surrogates and values above U+10FFFF are a programming error
// (std::invalid_argument).
std::string encode_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t code_point);

// --- Unicode classes -----------------------------------------------------------------------------

// White space as Unicode defines it (the White_Space property), so U+3000 counts.
bool is_unicode_whitespace(char32_t code_point);

// Removes leading and trailing Unicode white space. The input must be valid UTF-8.
std::string_view trim(std::string_view utf8);

// True when the text is empty or only white space.
bool is_blank(std::string_view utf8);

// Full Unicode case folding (ICU) (e.g. "ß" -> "ss", "ＡＢＣ" -> "ａｂｃ"). Input must be valid UTF-8.
std::string case_fold(std::string_view utf8);

// The value 0..9 of a decimal digit of any script (general category Nd), else std::nullopt.
std::optional<int> decimal_digit_value(char32_t code_point);

// Splits at every Unicode line boundary, as Python's str.splitlines does: LF, CR, CR LF, VT, FF,
// FS, GS, RS, NEL, LS, PS. The separators are dropped; a final separator does not start an empty
// line. Input must be valid UTF-8.
std::vector<std::string_view> split_lines(std::string_view utf8);

// ASCII-only lower-casing, for protocol tokens (header names, schemes, hosts).
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// Byte-wise tests the readers share (UTF-8 as ASCII), so that no reader keeps a copy of its own.
inline bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
inline bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
// ASCII case-insensitive substring search.
bool ascii_icontains(std::string_view haystack, std::string_view needle);
// Removes leading and trailing ASCII white space (space, tab, CR, LF, VT, FF). Works on any bytes,
// so protocol text that need not be UTF-8 (header values) can be trimmed.
std::string_view trim_ascii(std::string_view bytes);
// True when the text is non-empty and every byte is an ASCII digit 0-9.
bool is_ascii_digits(std::string_view text);

// "line L, column C" of the byte just before `offset` (both 1-based and counted in bytes, as the
// JSON reader's own fault descriptions count them), for messages that name a place in a document.
std::string line_and_column(std::string_view bytes, std::size_t offset);

// Text from a server made safe to write to a terminal: C0 and C1 controls (line breaks and tabs
// included), DEL, the bidirectional embedding, override and isolate characters and the
// bidirectional marks (U+200E, U+200F, U+061C) each become U+FFFD, as does every ill-formed UTF-8
// subpart, so that no escape sequence, forged line or reordered text reaches the terminal.
std::string for_terminal(std::string_view bytes);

// --- CP932 (Microsoft code page 932) -----------------------------------------------------------

// Bytes of one code point in CP932 (1 or 2 bytes), or std::nullopt when it has no mapping.
// U+FF5E and U+301C both give 81 60; U+00A5 has none.
std::optional<std::string> encode_cp932_char(char32_t code_point);

// Strict whole-text conversions: std::nullopt on the first unmappable character or byte sequence,
// never a substitution.
std::optional<std::string> encode_cp932(std::string_view utf8);
std::optional<std::string> decode_cp932(std::string_view bytes);

// Strict ASCII (bytes 0..127), used for the payload's source tag.
std::optional<std::string> encode_ascii(std::string_view utf8);
std::optional<std::string> decode_ascii(std::string_view bytes);

}  // namespace kivanto::text
