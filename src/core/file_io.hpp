#pragma once
// Whole-file reads. Every read names the most its format can legitimately hold, so that a huge
// file or an endless device (/dev/zero) fails with a message instead of exhausting memory, and
// anything but a regular file (a FIFO would block forever, a device never ends) is refused before
// a byte is read. Failures are OsError so that callers can word the message themselves.

#include <cstddef>
#include <filesystem>
#include <string>

namespace kivanto {

// OsError descriptions of the two refusals below (the path is the OsError's path).
inline constexpr char NOT_A_REGULAR_FILE[] = "not a regular file";
// Followed by the bound in bytes: "larger than 1048576 bytes".
inline constexpr char LARGER_THAN[] = "larger than ";

// Reads the whole regular file. Throws OsError with the system's description when it cannot be
// opened or read (EISDIR for a folder), with NOT_A_REGULAR_FILE for a FIFO, device or socket,
// and with "larger than <max_bytes> bytes" (error number EFBIG) when it holds more than max_bytes.
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Reads at most `limit` bytes from the start of a regular file (refusals as read_file, save that
// a longer file is cut, not refused); for readers whose own parser judges an overlong input.
std::string read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// The last bytes of an append-only file that may have grown without bound (a log).
struct FileTail {
  std::string bytes;
  bool whole = true;  // false: the file held more than the limit and its start was left out
};

// Reads at most the last `limit` bytes of a regular file (refusals as read_file).
FileTail read_file_tail(const std::filesystem::path& path, std::size_t limit);

}  // namespace kivanto
