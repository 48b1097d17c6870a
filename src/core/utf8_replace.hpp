#pragma once
// Decoding that can never fail: every maximal ill-formed UTF-8 subpart becomes one U+FFFD, as
// Unicode recommends, so "%E6%9D" gives one replacement and "%FF%FF" two. Query values and a
// child process's output are shown and logged this way. Standard library only, so that the
// Windows platform layer, built on its own, shares it.

#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace kivanto::text {

inline std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes.substr(i));
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return out;
}

}  // namespace kivanto::text
