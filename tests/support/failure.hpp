#pragma once
// The outcome of a call that should fail, as one text that a table of cases can compare.

#include <exception>
#include <string>

#include "core/errors.hpp"

namespace kivanto::testing {

// One row of a table for a call that returns a canonical text or fails with a message.
struct TextCase {
  std::string input;
  std::string expected;  // canonical result, or the error message
};

// For one of the builder's two error kinds: "V: <message>" for a ValidationError, "P: <message>"
// for a ProviderError, "accepted" when the call returned.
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

// For one expected error kind: its message, "wrong kind: <message>" for any other exception,
// "no failure" when the call returned.
template <class Error, class F>
std::string failure_of(F&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("wrong kind: ") + error.what();
  }
  return "no failure";
}

}  // namespace kivanto::testing
