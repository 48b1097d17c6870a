#include "core/atomic_write.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Passes every call to the real system but makes the named step fail with the given error.
class FailingFileOps final : public FileOps {
 public:
  FailingFileOps(std::string failing_step, int error) : failing_step_(std::move(failing_step)), error_(error) {}

  void create_directories(const fs::path& d) override { check("create_directories"); real().create_directories(d); }
  int create_exclusive(const fs::path& p) override {
    check("create_exclusive");
    created_ = p;
    return real().create_exclusive(p);
  }
  void write_all(int h, std::string_view b) override {
    if (failing_step_ == "write_all") {
      // A short write before the failure, as a full disk gives.
      real().write_all(h, b.substr(0, b.size() / 2));
    }
    check("write_all");
    real().write_all(h, b);
  }
  void sync(int h) override { check("sync"); real().sync(h); }
  void close(int h) override {
    real().close(h);
    check("close");
  }
  void rename(const fs::path& f, const fs::path& t) override { check("rename"); real().rename(f, t); }
  void sync_directory(const fs::path& d) override { check("sync_directory"); real().sync_directory(d); }
  void remove_quietly(const fs::path& p) noexcept override { real().remove_quietly(p); }

  const fs::path& created() const { return created_; }

 private:
  static FileOps& real() { return system_file_ops(); }
  void check(const std::string& step) {
    if (step == failing_step_) throw OsError(error_, step);
  }
  std::string failing_step_;
  int error_;
  fs::path created_;
};

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesExistingFiles) {
  testing::TempDir dir;
  const fs::path target = dir / "a/b/KivantoData.pdb";
  EXPECT_EQ(atomic_write(target, "first"), target);
  EXPECT_EQ(testing::read_bytes(target), "first");
  atomic_write(target, std::string("second\0", 7));
  EXPECT_EQ(testing::read_bytes(target), std::string("second\0", 7));
  EXPECT_EQ(folder_entries(dir / "a/b"), std::vector<std::string>{"KivantoData.pdb"});
}

TEST(AtomicWrite, TemporaryFileIsNamedAfterTheDestinationInTheSameFolder) {
  testing::TempDir dir;
  FailingFileOps ops("none", 0);
  atomic_write(dir / "out.pdb", "x", ops);
  EXPECT_EQ(ops.created().parent_path(), dir.path());
  const std::string name = ops.created().filename().string();
  EXPECT_EQ(name.rfind("out.pdb.", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
  EXPECT_GT(name.size(), std::string("out.pdb..tmp").size());
}

TEST(AtomicWrite, EveryFailureBeforeTheRenameKeepsTheOldFileAndLeavesNoTemporary) {
  for (const std::string step : {"create_directories", "create_exclusive", "write_all", "sync", "close", "rename"}) {
    SCOPED_TRACE(step);
    testing::TempDir dir;
    const fs::path target = dir / "KivantoData.pdb";
    testing::write_bytes(target, "old");
    FailingFileOps ops(step, ENOSPC);
    try {
      atomic_write(target, "new content", ops);
      FAIL() << "expected a failure";
    } catch (const KivantoUpdateError& error) {
      EXPECT_STREQ(error.what(), ("cannot write " + target.string() + ": No space left on device").c_str());
    }
    EXPECT_EQ(testing::read_bytes(target), "old");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"KivantoData.pdb"});
  }
}

TEST(AtomicWrite, FailureToPersistTheFolderEntryIsReportedAfterTheFileWasReplaced) {
  testing::TempDir dir;
  const fs::path target = dir / "KivantoData.pdb";
  testing::write_bytes(target, "old");
  FailingFileOps ops("sync_directory", EIO);
  EXPECT_THROW(atomic_write(target, "new", ops), KivantoUpdateError);
  EXPECT_EQ(testing::read_bytes(target), "new");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"KivantoData.pdb"});
}

TEST(AtomicWrite, RealFolderFailuresCarryTheSystemDescription) {
  testing::TempDir dir;
  testing::write_bytes(dir / "file", "x");
  try {
    atomic_write(dir / "file/inside.pdb", "x");
    FAIL() << "expected a failure";
  } catch (const KivantoUpdateError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot write " + (dir / "file/inside.pdb").string() + ": "),
              std::string::npos);
  }
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  try {
    atomic_write(dir / "locked/out.pdb", "x");
    FAIL() << "expected a failure";
  } catch (const KivantoUpdateError& error) {
    EXPECT_STREQ(error.what(), ("cannot write " + (dir / "locked/out.pdb").string() + ": Permission denied").c_str());
  }
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

}  // namespace
}  // namespace kivanto
