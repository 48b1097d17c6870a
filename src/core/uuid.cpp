#include "core/uuid.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/address_checks.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {
namespace {

using namespace address_checks;

}  // namespace

namespace uuid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void erase_all(std::string& text, std::string_view piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

}  // namespace

std::optional<Bytes> parse(std::string_view text) {
  // Anything much longer than the longest usual form ("urn:uuid:" + 36) is not a UUID; refusing it
  // here keeps the copy below small whatever we are handed.
  if (text.size() > 64) return std::nullopt;
  // The forms the common libraries write: drop "urn:" and "uuid:", then surrounding braces, then
  // every hyphen; what is left must be exactly 32 hexadecimal digits.
  std::string hex(text);
  erase_all(hex, "urn:");
  erase_all(hex, "uuid:");
  std::string_view core = hex;
  while (!core.empty() && (core.front() == '{' || core.front() == '}')) core.remove_prefix(1);
  while (!core.empty() && (core.back() == '{' || core.back() == '}')) core.remove_suffix(1);
  std::string digits;
  for (char c : core) {
    if (c != '-') digits += c;
  }
  if (digits.size() != 32 || !std::all_of(digits.begin(), digits.end(), is_ascii_hex)) {
    return std::nullopt;
  }
  Bytes result{};
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  }
  return result;
}

std::string format(const Bytes& value) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string result;
  result.reserve(36);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) result += '-';
    result += kDigits[value[i] >> 4];
    result += kDigits[value[i] & 0x0F];
  }
  return result;
}

std::optional<std::string> canonical(std::string_view text) {
  const auto bytes = parse(text);
  if (!bytes) return std::nullopt;
  return format(*bytes);
}

}  // namespace uuid
}  // namespace kivanto
