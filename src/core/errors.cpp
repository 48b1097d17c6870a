#include "core/errors.hpp"

#include <cstring>

namespace kivanto {

namespace {
std::string system_description(int error_number) {
  // strerror_r has two incompatible signatures; std::strerror is fine here because the builder is
  // single-threaded and the updater formats errors on the thread that caught them.
  return std::strerror(error_number);
}
}  // namespace

OsError::OsError(int error_number, const std::string& path)
    : OsError(error_number, system_description(error_number), path) {}

OsError::OsError(int error_number, const std::string& description, const std::string& path)
    : std::runtime_error(description + ": '" + path + "'"),
      error_number_(error_number),
      description_(description),
      path_(path) {}

}  // namespace kivanto
