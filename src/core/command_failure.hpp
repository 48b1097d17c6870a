#pragma once
// The one way a command-line program of this system reports an expected failure: a single
// "error: <message>" line on standard error and exit status 1, nothing else. The builder and
// every inspection command share it so that the same file is refused with the same words.

#include <functional>
#include <iosfwd>

namespace kivanto {

// Runs `action` and returns its status. An operating-system or file-system failure (a missing,
// unreadable or unwritable file) or a builder error (KivantoUpdateError and its kinds) becomes one
// "error: " line with the error's message on `err` and status 1. Anything else is not an expected
// failure and propagates.
int run_reporting_failure(std::ostream& err, const std::function<int()>& action);

}  // namespace kivanto
