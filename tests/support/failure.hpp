#pragma once
// The outcome of a call that should fail with one of the builder's two error kinds, as one text
// that a table of cases can compare: "V: <message>" for a ValidationError, "P: <message>" for a
// ProviderError, "accepted" when the call returned.

#include <string>

#include "core/errors.hpp"

namespace kivanto::testing {

template <class F>
std::string failure(F&& action) {
  try {
    action();
  } catch (const ValidationError& error) {
    return std::string("V: ") + error.what();
  } catch (const ProviderError& error) {
    return std::string("P: ") + error.what();
  }
  return "accepted";
}

}  // namespace kivanto::testing
