#pragma once
// The failure kinds of the whole system. Every expected failure is one of these and carries one
// complete, user-facing message; callers add at most a prefix (throw_with_context).

#include <stdexcept>
#include <string>
#include <string_view>

namespace kivanto {

// Which failure a kivanto::Error is. Each kind is exactly one named class below (or of the folder
// that raises it), so a caller catches by name and a helper that words a failure again can keep
// what it was.
enum class ErrorKind {
  update,           // KivantoUpdateError itself: the builder's own file writes and deletions
  validation,       // ValidationError (csv::CsvError too)
  provider,         // ProviderError
  updater,          // UpdaterError
  jreast,           // JrEastError
  tokyometro,       // TokyoMetroError
  catalog,          // CatalogError
  os,               // OsError
  zip,              // gtfs::ZipError
  process_start,    // updater::ProcessStartError
  process_timeout,  // updater::ProcessTimeoutError
  secret_store,     // updater::SecretStoreUnavailable
};

// The root of every expected failure of the system: one complete message, its kind, and the
// route (1-based, in configuration order) whose fetch raised it, so a window can point at its
// row; 0 when the failure belongs to no one route. Only the named kinds are ever thrown.
class Error : public std::runtime_error {
 public:
  ErrorKind kind() const noexcept { return kind_; }
  int route_number() const noexcept { return route_number_; }

 protected:
  Error(ErrorKind kind, const std::string& message, int route_number = 0)
      : std::runtime_error(message), kind_(kind), route_number_(route_number) {}

 private:
  ErrorKind kind_;
  int route_number_;
};

// Base of every expected builder failure. Raised directly only for the builder's own file writes
// and deletions; everything else is one of the two kinds below.
class KivantoUpdateError : public Error {
 public:
  explicit KivantoUpdateError(const std::string& message, int route_number = 0)
      : Error(ErrorKind::update, message, route_number) {}

 protected:
  KivantoUpdateError(ErrorKind kind, const std::string& message, int route_number)
      : Error(kind, message, route_number) {}
};

// Input or generated data breaks the version-1 contract (configuration, CSV, holidays, GTFS
// tables, payload, database file, a departure or date value).
class ValidationError : public KivantoUpdateError {
 public:
  explicit ValidationError(const std::string& message, int route_number = 0)
      : KivantoUpdateError(ErrorKind::validation, message, route_number) {}
};

// A source cannot return a usable timetable (network, unexpected document, unresolvable feed).
class ProviderError : public KivantoUpdateError {
 public:
  explicit ProviderError(const std::string& message, int route_number = 0)
      : KivantoUpdateError(ErrorKind::provider, message, route_number) {}
};

// The desktop updater's only failure kind; its message is safe to show to the user. The route
// is that of a wrapped builder failure.
class UpdaterError : public Error {
 public:
  explicit UpdaterError(const std::string& message, int route_number = 0)
      : Error(ErrorKind::updater, message, route_number) {}
};

// Adapter failures. Deliberately not builder errors: each caller wraps them in its own words.
class JrEastError : public Error {
 public:
  explicit JrEastError(const std::string& message, int route_number = 0)
      : Error(ErrorKind::jreast, message, route_number) {}
};

class TokyoMetroError : public Error {
 public:
  explicit TokyoMetroError(const std::string& message, int route_number = 0)
      : Error(ErrorKind::tokyometro, message, route_number) {}
};

class CatalogError : public Error {
 public:
  explicit CatalogError(const std::string& message, int route_number = 0)
      : Error(ErrorKind::catalog, message, route_number) {}
};

// Words `cause` again for the caller's reader: throws a failure of `kind` whose message is
// `context` followed by the cause's own message, for the cause's route (0 when the cause is not
// a kivanto::Error) or the route given. The first form keeps the cause's kind. Only the kinds
// that carry nothing but their message can be thrown so (update, validation, provider, updater,
// jreast, tokyometro, catalog); any other is a programming error (std::invalid_argument).
[[noreturn]] void throw_with_context(const Error& cause, std::string_view context);
[[noreturn]] void throw_with_context(ErrorKind kind, std::string_view context, const std::exception& cause);
[[noreturn]] void throw_with_context(ErrorKind kind, std::string_view context, const std::exception& cause,
                                     int route_number);

// An operating-system or file-system failure (missing, unreadable or unwritable file). what() is
// the system's own description followed by the path, e.g. "No such file or directory: 'a.pdb'";
// description() is the system's text alone, for messages that name the path themselves.
class OsError : public Error {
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
