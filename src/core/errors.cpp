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
    : std::runtime_error(description + ": '" + path + "'"),
      error_number_(error_number),
      description_(description),
      path_(path) {}

}  // namespace kivanto
