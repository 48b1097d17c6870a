#pragma once
// Whole-file reads. Failures are OsError so that callers can word the message themselves.

#include <filesystem>
#include <string>

namespace kivanto {

// Reads the whole file as bytes. Throws OsError (with errno) when it cannot be opened or read,
// including when the path names a directory.
std::string read_file(const std::filesystem::path& path);

// Reads at most `limit` bytes from the start of the file; for readers whose format bounds the
// size, so that a huge file or an endless device cannot exhaust memory.
std::string read_file_prefix(const std::filesystem::path& path, std::size_t limit);

}  // namespace kivanto
