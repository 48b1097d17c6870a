#pragma once
// Helpers shared by the test programs.

#include <filesystem>
#include <string>

namespace kivanto::testing {

// Whether this test program runs under AddressSanitizer (GCC says so with a macro, clang through
// __has_feature): preloaded libraries such as libfaketime do not work there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// ../shared/data beside the repository.
std::filesystem::path shared_data(const std::string& relative = "");
// The repository's own folder (examples, tools).
std::filesystem::path source_dir(const std::string& relative = "");

// A fresh temporary folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Folder permissions do not bind root, and the suite often runs as root (CI does). A forked child
// that must meet them calls this: as root it becomes the unprivileged user "nobody" for good
// (groups, then group, then user); otherwise it changes nothing. Returns 0, or the errno of the
// call that failed. Only async-signal-safe calls, so a child of a threaded test program may use it.
int drop_root_privileges() noexcept;

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// Loads a database file with the independent Perl reader Palm::PDB (tools/palm_pdb_check.pl) and
// returns its report; an empty string when the reader refused the file. The report lists name,
// type, creator, attributes, version, dates, record count, and record 0's length and SHA-256.
std::string palm_pdb_report(const std::filesystem::path& pdb_path);

}  // namespace kivanto::testing
