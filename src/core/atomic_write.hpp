#pragma once
// The one way any part of the system replaces a file: readers (the handheld's HotSync queue, the
// updater window, a scheduled run) see either the old or the new complete file, never a mix, and a
// power cut after success cannot bring the old one back.

#include <filesystem>
#include <string_view>

namespace kivanto {

// The few file-system calls a replacement makes, behind an interface so that tests can make any
// one of them fail and check that nothing is left behind. Every call throws OsError on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual void create_directories(const std::filesystem::path& directory) = 0;
  // Creates a new file that must not exist yet; returns an open handle.
  virtual int create_exclusive(const std::filesystem::path& path) = 0;
  virtual void write_all(int handle, std::string_view bytes) = 0;
  // Forces the file's data to stable storage.
  virtual void sync(int handle) = 0;
  virtual void close(int handle) = 0;
  // Replaces `to` by `from` in one step.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Forces a directory entry change (a rename) to stable storage.
  virtual void sync_directory(const std::filesystem::path& directory) = 0;
  // Best effort; a missing file is not an error and nothing is thrown.
  virtual void remove_quietly(const std::filesystem::path& path) noexcept = 0;
};

// The real operating system.
FileOps& system_file_ops();

// Writes `bytes` to a new temporary file beside `destination` (its name, ".", a random part,
// ".tmp"), forces it to disk, renames it over `destination` and forces the directory entry to disk.
// Missing parent folders are created. Failures: KivantoUpdateError "cannot write <destination>:
// <system description>"; the temporary file never outlives a failed call. After the rename, the
// temporaries of this destination that a killed write left behind are removed.
std::filesystem::path atomic_write(const std::filesystem::path& destination, std::string_view bytes,
                                   FileOps& ops = system_file_ops());

// Removes the leftover temporaries of `destination` ("<name>.<random part>.tmp") whose writer is
// gone; a write still in progress keeps its own. Best effort, nothing is thrown.
void remove_stale_temporaries(const std::filesystem::path& destination);

}  // namespace kivanto
