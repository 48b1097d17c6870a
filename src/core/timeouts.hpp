#pragma once
// The request timeout every network read falls back to, in whole seconds: the configuration's
// default, and the default of every listing a front end starts without one.

namespace kivanto {

inline constexpr int DEFAULT_TIMEOUT = 20;

}  // namespace kivanto
