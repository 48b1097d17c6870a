#include "core/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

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

  void create_directories(const fs::path& d) override {
    check("create_directories");
    real().create_directories(d);
  }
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
  void sync(int h) override {
    check("sync");
    real().sync(h);
  }
  void close(int h) override {
    real().close(h);
    check("close");
  }
  void rename(const fs::path& f, const fs::path& t) override {
    check("rename");
    real().rename(f, t);
  }
  void sync_directory(const fs::path& d) override {
    check("sync_directory");
    real().sync_directory(d);
  }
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

TEST(AtomicWrite, LeftoversOfADeadWriterGoWithTheNextWriteALiveWritersStay) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "KivantoData.pdb";
  const fs::path dead = dir.path() / "KivantoData.pdb.deadwriter01.tmp";
  const fs::path live = dir.path() / "KivantoData.pdb.livewriter01.tmp";
  const fs::path other = dir.path() / "holidays.csv.deadwriter01.tmp";
  for (const fs::path& path : {dead, live, other}) testing::write_bytes(path, "half");
  // A write in progress holds the lock on its temporary, as atomic_write's own do.
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  atomic_write(target, "new");
  EXPECT_EQ(testing::read_bytes(target), "new");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));  // another target's
  ::close(held);
  atomic_write(target, "newer");
  EXPECT_FALSE(fs::exists(live));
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

TEST(AtomicWrite, FailureInsideAFileCarriesTheSystemDescription) {
  testing::TempDir dir;
  testing::write_bytes(dir / "file", "x");
  try {
    atomic_write(dir / "file/inside.pdb", "x");
    FAIL() << "expected a failure";
  } catch (const KivantoUpdateError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot write " + (dir / "file/inside.pdb").string() + ": "),
              std::string::npos);
  }
}

// Reads what the other end writes until it closes its end.
std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// Runs `body` in a forked child, as the unprivileged user "nobody" when this test runs as root
// (CI does, and root ignores folder permissions), and returns what body returned.
std::string as_unprivileged_child(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const int dropped = testing::drop_root_privileges();
    const std::string report = dropped != 0 ? std::string("cannot drop privileges: ") + std::strerror(dropped) : body();
    const ssize_t ignored = ::write(channel[1], report.data(), report.size());
    static_cast<void>(ignored);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report = read_all(channel[0]);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return report;
}

TEST(AtomicWrite, ReadOnlyFolderFailsForAnUnprivilegedUserAndLeavesNothing) {
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir / "locked");
  testing::write_bytes(dir / "locked/out.pdb", "previous");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path destination = dir / "locked/out.pdb";
  const std::string report = as_unprivileged_child([&]() -> std::string {
    try {
      atomic_write(destination, "new");
      return "written";
    } catch (const KivantoUpdateError& error) {
      return error.what();
    }
  });
  EXPECT_EQ(report, "cannot write " + destination.string() + ": Permission denied");
  EXPECT_EQ(folder_entries(dir / "locked"), std::vector<std::string>{"out.pdb"});
  EXPECT_EQ(testing::read_bytes(destination), "previous");
}

// Passes every call to the real system; once the temporary file holds its bytes, tells the test
// (a byte on `ready`) and waits for a byte on `go`, so that a signal finds the write in between.
class PausingFileOps final : public FileOps {
 public:
  PausingFileOps(int ready, int go) : ready_(ready), go_(go) {}
  void create_directories(const fs::path& d) override { real().create_directories(d); }
  int create_exclusive(const fs::path& p) override { return real().create_exclusive(p); }
  void write_all(int h, std::string_view b) override {
    real().write_all(h, b);
    const char byte = 'r';
    if (::write(ready_, &byte, 1) != 1) ::_exit(3);
    char answer = 0;
    while (::read(go_, &answer, 1) < 0 && errno == EINTR) {
    }
  }
  void sync(int h) override { real().sync(h); }
  void close(int h) override { real().close(h); }
  void rename(const fs::path& f, const fs::path& t) override { real().rename(f, t); }
  void sync_directory(const fs::path& d) override { real().sync_directory(d); }
  void remove_quietly(const fs::path& p) noexcept override { real().remove_quietly(p); }

 private:
  static FileOps& real() { return system_file_ops(); }
  int ready_;
  int go_;
};

struct Interrupted {
  int exit_code = -1;  // when the child exited
  int signal = 0;      // when a signal ended it
  std::vector<std::string> entries;
};

// A child process replaces `destination` and is sent `signal_number` while its temporary file
// exists; `ignore` makes the child ignore that signal first (as under nohup).
Interrupted interrupt_a_write(const fs::path& destination, int signal_number, bool ignore) {
  int ready[2];
  int go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    if (ignore) ::signal(signal_number, SIG_IGN);
    PausingFileOps ops(ready[1], go[0]);
    try {
      atomic_write(destination, "new database", ops);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  Interrupted result;
  char byte = 0;
  if (::read(ready[0], &byte, 1) == 1) {
    for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
      result.entries.push_back(entry.path().filename().string());
    }
    ::kill(child, signal_number);
  }
  // A child that survived the signal is let go on; one that did not finds nobody reading.
  const ssize_t ignored = ::write(go[1], "g", 1);
  static_cast<void>(ignored);
  ::close(go[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

TEST(AtomicWrite, InterruptionDeletesTheTemporaryFileAndKeepsTheOldOne) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    testing::TempDir dir;
    const fs::path destination = dir / "KivantoData.pdb";
    testing::write_bytes(destination, "previous database");
    ::signal(SIGPIPE, SIG_IGN);  // the go byte may find the killed child's end closed
    const Interrupted result = interrupt_a_write(destination, signal_number, false);
    // The write was caught in between: its temporary file was there when the signal came.
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"KivantoData.pdb"});
    EXPECT_EQ(testing::read_bytes(destination), "previous database");
  }
}

TEST(AtomicWrite, SignalsTheProgramIgnoresDoNotDisturbTheWrite) {
  testing::TempDir dir;
  const fs::path destination = dir / "KivantoData.pdb";
  testing::write_bytes(destination, "previous database");
  ::signal(SIGPIPE, SIG_IGN);
  const Interrupted result = interrupt_a_write(destination, SIGHUP, true);
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"KivantoData.pdb"});
  EXPECT_EQ(testing::read_bytes(destination), "new database");
}

}  // namespace
}  // namespace kivanto
