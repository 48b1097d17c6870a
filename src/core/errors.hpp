#pragma once
// The failure kinds of the whole system. Every expected failure is one of these and carries one
// complete, user-facing message; callers add at most a prefix.

#include <stdexcept>
#include <string>

namespace kivanto {

// Base of every expected builder failure. Raised directly only for the builder's own file writes
// and deletions; everything else is one of the two kinds below.
class KivantoUpdateError : public std::runtime_error {
 public:
  explicit KivantoUpdateError(const std::string& message, int route_number = 0)
      : std::runtime_error(message), route_number_(route_number) {}
  // The route (1-based, in configuration order) whose fetch raised this failure, so a window can
  // point at its row; 0 when the failure belongs to the whole build.
  int route_number() const noexcept { return route_number_; }

 private:
  int route_number_;
};

// Input or generated data breaks the version-1 contract (configuration, CSV, holidays, GTFS
// tables, payload, database file, a departure or date value).
class ValidationError : public KivantoUpdateError {
 public:
  explicit ValidationError(const std::string& message, int route_number = 0)
      : KivantoUpdateError(message, route_number) {}
};

// A source cannot return a usable timetable (network, unexpected document, unresolvable feed).
class ProviderError : public KivantoUpdateError {
 public:
  explicit ProviderError(const std::string& message, int route_number = 0)
      : KivantoUpdateError(message, route_number) {}
};

// The desktop updater's only failure kind; its message is safe to show to the user.
class UpdaterError : public std::runtime_error {
 public:
  explicit UpdaterError(const std::string& message, int route_number = 0)
      : std::runtime_error(message), route_number_(route_number) {}
  // The failing route of a wrapped builder failure (see KivantoUpdateError), 0 for none.
  int route_number() const noexcept { return route_number_; }

 private:
  int route_number_;
};

// Adapter failures. Deliberately not builder errors: each caller wraps them in its own words.
class JrEastError : public std::runtime_error {
 public:
  explicit JrEastError(const std::string& message) : std::runtime_error(message) {}
};

class TokyoMetroError : public std::runtime_error {
 public:
  explicit TokyoMetroError(const std::string& message) : std::runtime_error(message) {}
};

class CatalogError : public std::runtime_error {
 public:
  explicit CatalogError(const std::string& message) : std::runtime_error(message) {}
};

// An operating-system or file-system failure (missing, unreadable or unwritable file). what() is
// the system's own description followed by the path, e.g. "No such file or directory: 'a.pdb'";
// description() is the system's text alone, for messages that name the path themselves.
class OsError : public std::runtime_error {
 public:
  OsError(int error_number, const std::string& path);
  // A refusal the system has no words for (a FIFO where a file was expected): our description.
  OsError(int error_number, const std::string& description, const std::string& path);
  int error_number() const noexcept { return error_number_; }
  const std::string& description() const noexcept { return description_; }
  const std::string& path() const noexcept { return path_; }

 private:
  int error_number_;
  std::string description_;
  std::string path_;
};

#if defined(_WIN32)
// The errno value an OsError carries for a Windows error code (GetLastError()): the few that
// callers tell apart, EIO for the rest.
int errno_of_windows_error(unsigned long error);
#endif

}  // namespace kivanto
