#pragma once
// The named character references of HTML, generated into html_entities.cpp by
// tools/generate_html_entities.py. Internal to the tokenizer; tests may look at it.

#include <cstddef>
#include <span>
#include <string_view>

namespace kivanto::html::detail {

struct NamedReference {
  std::string_view name;  // without the leading "&"; the ";" is part of the name when required
  char32_t first;
  char32_t second;  // 0 when the reference stands for one code point
};

// Longest name, ";" included.
inline constexpr std::size_t MAX_NAMED_REFERENCE_LENGTH = 32;

// Every reference, sorted by the bytes of its name.
std::span<const NamedReference> named_references();

}  // namespace kivanto::html::detail
