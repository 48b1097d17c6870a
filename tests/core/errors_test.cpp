#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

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
enum class Read { whole, prefix, tail };

std::string read_refusal(const std::filesystem::path& path, std::size_t bound, Read how = Read::whole) {
  try {
    if (how == Read::prefix) {
      read_file_prefix(path, bound);
    } else if (how == Read::tail) {
      read_file_tail(path, bound);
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
  for (const Read how : {Read::whole, Read::prefix, Read::tail}) {
    EXPECT_EQ(read_refusal(dir / "fifo", 1 << 20, how), "not a regular file");
    EXPECT_EQ(read_refusal("/dev/zero", 1 << 20, how), "not a regular file");
    EXPECT_EQ(read_refusal("/dev/null", 1 << 20, how), "not a regular file");
  }
  EXPECT_EQ(read_refusal(dir.path(), 1 << 20, Read::tail), std::generic_category().message(EISDIR));
  // A file whose size the system does not report up front is still held to the bound.
  EXPECT_EQ(read_refusal("/proc/self/maps", 8), "larger than 8 bytes");
}

TEST(ReadFileTail, KeepsTheEndAndSaysWhetherTheStartWasLeftOut) {
  testing::TempDir dir;
  testing::write_bytes(dir / "ten.bin", "0123456789");
  testing::write_bytes(dir / "empty.bin", "");
  struct Case {
    const char* file;
    std::size_t limit;
    std::string bytes;
    bool whole;
  };
  for (const Case& c : {Case{"ten.bin", 4, "6789", false}, Case{"ten.bin", 9, "123456789", false},
                        Case{"ten.bin", 10, "0123456789", true}, Case{"ten.bin", 1 << 20, "0123456789", true},
                        Case{"ten.bin", 0, "", false}, Case{"empty.bin", 4, "", true}}) {
    const FileTail tail = read_file_tail(dir / c.file, c.limit);
    EXPECT_EQ(tail.bytes, c.bytes) << c.file << " " << c.limit;
    EXPECT_EQ(tail.whole, c.whole) << c.file << " " << c.limit;
  }
}

}  // namespace
}  // namespace kivanto
