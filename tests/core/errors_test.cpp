#include <cerrno>
#include <filesystem>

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
    read_file(dir / "missing.pdb");
    FAIL() << "expected OsError";
  } catch (const OsError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
    EXPECT_EQ(error.description(), "No such file or directory");
  }
  EXPECT_THROW(read_file(dir.path()), OsError);
  testing::write_bytes(dir / "a.bin", std::string("\0\xff\x01", 3));
  EXPECT_EQ(read_file(dir / "a.bin"), std::string("\0\xff\x01", 3));
}

}  // namespace
}  // namespace kivanto
