#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

TEST(ErrorKinds, BuilderKindsShareTheirBaseButAdapterKindsDoNot) {
  EXPECT_TRUE((std::is_base_of_v<KivantoUpdateError, ValidationError>));
  EXPECT_TRUE((std::is_base_of_v<KivantoUpdateError, ProviderError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, JrEastError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, TokyoMetroError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, CatalogError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, UpdaterError>));
}

TEST(ReadFile, ReportsTheSystemDescriptionForMissingFilesAndFolders) {
  testing::TempDir dir;
  try {
    read_file(dir / "missing.pdb", 100);
    FAIL() << "expected OsError";
  } catch (const OsError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
    EXPECT_EQ(error.description(), "No such file or directory");
  }
  EXPECT_THROW(read_file(dir.path(), 100), OsError);
  testing::write_bytes(dir / "a.bin", std::string("\0\xff\x01", 3));
  EXPECT_EQ(read_file(dir / "a.bin", 3), std::string("\0\xff\x01", 3));
}

// The description of the OsError a read must end in.
std::string read_refusal(const std::filesystem::path& path, std::size_t bound, bool prefix = false) {
  try {
    if (prefix) {
      read_file_prefix(path, bound);
    } else {
      read_file(path, bound);
    }
  } catch (const OsError& error) {
    EXPECT_EQ(error.path(), path.string());
    EXPECT_EQ(std::string(error.what()), error.description() + ": '" + path.string() + "'");
    return error.description();
  }
  ADD_FAILURE() << "read " << path;
  return {};
}

TEST(ReadFile, BoundedAndOnlyRegularFiles) {
  testing::TempDir dir;
  testing::write_bytes(dir / "ten.bin", "0123456789");
  EXPECT_EQ(read_file(dir / "ten.bin", 10), "0123456789");
  EXPECT_EQ(read_refusal(dir / "ten.bin", 9), "larger than 9 bytes");
  EXPECT_EQ(read_file_prefix(dir / "ten.bin", 4), "0123");
  // A FIFO without a writer would block a plain open forever; endless devices never end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const bool prefix : {false, true}) {
    EXPECT_EQ(read_refusal(dir / "fifo", 1 << 20, prefix), "not a regular file");
    EXPECT_EQ(read_refusal("/dev/zero", 1 << 20, prefix), "not a regular file");
    EXPECT_EQ(read_refusal("/dev/null", 1 << 20, prefix), "not a regular file");
  }
  // A file whose size the system does not report up front is still held to the bound.
  EXPECT_EQ(read_refusal("/proc/self/maps", 8), "larger than 8 bytes");
}

}  // namespace
}  // namespace kivanto
