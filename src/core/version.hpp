#pragma once
// The one version of the whole project: every program's --version, the updater's settings and
// the HTTP User-Agent read it, and the top CMakeLists.txt takes the project version (and so the
// manual pages') from this line. A macro so that it joins other string literals.

#include <string_view>

#define KIVANTO_VERSION "0.1.5"

namespace kivanto {

inline constexpr std::string_view VERSION = KIVANTO_VERSION;

}  // namespace kivanto
