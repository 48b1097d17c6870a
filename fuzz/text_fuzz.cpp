// Feeds arbitrary bytes to the UTF-8 and CP932 converters and checks the round trips they promise:
// whatever decodes also encodes, and decoding that encoding gives the same text again; the UTF-8
// step decoder and the replacing decoder agree with the validator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/utf8_replace.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivanto::text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // UTF-8: validation and decoding agree, and a decoded text re-encodes to the same bytes.
  const auto code_points = decode_utf8(bytes);
  require(code_points.has_value() == is_valid_utf8(bytes));
  if (code_points) {
    require(encode_utf8(*code_points) == bytes);
    const std::string folded = case_fold(bytes);
    require(is_valid_utf8(folded));
  }

  // Stepping through the bytes covers them exactly, every step well-formed just when the whole
  // text is, and the replacing decoder gives UTF-8 that is the text itself when it was valid.
  bool every_step_valid = true;
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes.substr(at));
    require(step.length >= 1 && step.length <= 4 && step.length <= bytes.size() - at);
    require(step.valid || step.code_point == U'\uFFFD');
    every_step_valid = every_step_valid && step.valid;
    at += step.length;
  }
  require(every_step_valid == is_valid_utf8(bytes));
  const std::string replaced = utf8_with_replacement(bytes);
  require(is_valid_utf8(replaced));
  require(!every_step_valid || replaced == bytes);

  // The helpers that take text must survive any bytes.
  const std::string_view trimmed = trim(bytes);
  require(trimmed.size() <= bytes.size());
  require(is_blank(bytes) == trimmed.empty());
  std::size_t line_bytes = 0;
  for (const std::string_view line : split_lines(bytes)) line_bytes += line.size();
  require(line_bytes <= bytes.size());

  // CP932 from bytes: a decoded text is UTF-8, encodes again, and that encoding decodes to it.
  if (const auto text = decode_cp932(bytes)) {
    require(is_valid_utf8(*text));
    const auto encoded = encode_cp932(*text);
    require(encoded.has_value());
    require(decode_cp932(*encoded) == text);
  }

  // CP932 from text: whatever encodes decodes again, to a text that encodes to the same bytes.
  if (const auto encoded = encode_cp932(bytes)) {
    const auto text = decode_cp932(*encoded);
    require(text.has_value());
    require(encode_cp932(*text) == encoded);
  }

  require(encode_ascii(bytes).has_value() == decode_ascii(bytes).has_value());
  return 0;
}
