#include "core/errors.hpp"

#include <cerrno>
#include <cstring>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kivanto {

namespace {
std::string system_description(int error_number) {
  // strerror_r has two incompatible signatures; std::strerror is fine here because the builder is
  // single-threaded and the updater formats errors on the thread that caught them.
  return std::strerror(error_number);
}
}  // namespace

#if defined(_WIN32)
int errno_of_windows_error(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}
#endif

OsError::OsError(int error_number, const std::string& path)
    : OsError(error_number, system_description(error_number), path) {}

OsError::OsError(int error_number, const std::string& description, const std::string& path)
    : Error(ErrorKind::os, description + ": '" + path + "'"),
      error_number_(error_number),
      description_(description),
      path_(path) {}

void throw_with_context(const Error& cause, std::string_view context) {
  throw_with_context(cause.kind(), context, cause, cause.route_number());
}

void throw_with_context(ErrorKind kind, std::string_view context, const std::exception& cause) {
  const auto* ours = dynamic_cast<const Error*>(&cause);
  throw_with_context(kind, context, cause, ours != nullptr ? ours->route_number() : 0);
}

void throw_with_context(ErrorKind kind, std::string_view context, const std::exception& cause, int route_number) {
  const std::string message = std::string(context) + cause.what();
  switch (kind) {
    case ErrorKind::update:
      throw KivantoUpdateError(message, route_number);
    case ErrorKind::validation:
      throw ValidationError(message, route_number);
    case ErrorKind::provider:
      throw ProviderError(message, route_number);
    case ErrorKind::updater:
      throw UpdaterError(message, route_number);
    case ErrorKind::jreast:
      throw JrEastError(message, route_number);
    case ErrorKind::tokyometro:
      throw TokyoMetroError(message, route_number);
    case ErrorKind::catalog:
      throw CatalogError(message, route_number);
    case ErrorKind::os:
    case ErrorKind::zip:
    case ErrorKind::process_start:
    case ErrorKind::process_timeout:
    case ErrorKind::secret_store:
      break;
  }
  // These carry more than their message (a system error number, a path) or belong to a folder
  // above this one; a caller words them as one of the kinds above.
  throw std::invalid_argument("this failure kind cannot be given a context: " + message);
}

}  // namespace kivanto
