// Replacing a file whole and the lock rule: the file modes every created file
// gets, what a failure leaves, and locks between two open files.
#include "common/text/kept_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Sets the umask for the test's lifetime.
struct Umask {
  explicit Umask(mode_t mask) : before(umask(mask)) {}
  ~Umask() { umask(before); }
  mode_t before;
};

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The entries of a directory other than the ones named.
int others_in(const std::string& dir, const std::string& except) {
  int count = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) count += e.path().filename() != except;
  return count;
}

struct ModeCase {
  mode_t umask;
  mode_t mode;
};

class ReplacementMode : public testing::TestWithParam<ModeCase> {};

// Whatever the old file's mode (0600 here), the new one has 0666 less the
// umask, as a file a program creates does (mkstemp would give 0600).
TEST_P(ReplacementMode, IsTheModeOfACreatedFile) {
  TempDir dir;
  const std::string target = dir.write("record", "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  const Umask mask(GetParam().umask);
  ASSERT_EQ(replace_file(target, "new\n", "tmp"), 0);
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_EQ(mode_of(target), GetParam().mode);
  EXPECT_EQ(others_in(dir.path(), "record"), 0);
  const int fd = open((dir.path() + "/created").c_str(), O_WRONLY | O_CREAT, created_file_mode);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(mode_of(dir.path() + "/created"), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, ReplacementMode,
                         testing::Values(ModeCase{022, 0644}, ModeCase{027, 0640}, ModeCase{002, 0664},
                                         ModeCase{077, 0600}));

TEST(Replacement, TemporaryIsHiddenBesideTheTargetUntilTheRename) {
  TempDir dir;
  const std::string target = dir.path() + "/index";
  EXPECT_EQ(replacement_prefix(target, "tmp"), dir.path() + "/.index.tmp-");
  EXPECT_EQ(replacement_prefix("index", "merge"), ".index.merge-");
  Replacement r;
  ASSERT_EQ(begin_replacement(r, target, "tmp"), 0);
  EXPECT_EQ(r.temporary.rfind(dir.path() + "/.index.tmp-", 0), 0u) << r.temporary;
  EXPECT_EQ(r.temporary.size(), replacement_prefix(target, "tmp").size() + 6);
  std::fputs("bytes\n", r.file);
  ASSERT_EQ(finish_replacement(r), 0);
  EXPECT_FALSE(fs::exists(target));  // nothing is seen before the rename
  ASSERT_EQ(commit_replacement(r), 0);
  EXPECT_EQ(read_file(target), "bytes\n");
  EXPECT_EQ(others_in(dir.path(), "index"), 0);
}

TEST(Replacement, AnAbandonedOneLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const std::string target = dir.write("out.txt", "old\n");
  Replacement r;
  ASSERT_EQ(begin_replacement(r, target, "merge"), 0);
  std::fputs("half", r.file);
  abandon_replacement(r);
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(others_in(dir.path(), "out.txt"), 0);
}

TEST(Replacement, ATemporaryThatCannotBeMadeIsReported) {
  TempDir dir;
  errno = 0;
  EXPECT_EQ(replace_file(dir.path() + "/no/such/dir/out.txt", "new\n", "tmp"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(others_in(dir.path(), ""), 0);
}

TEST(Lock, AnotherOpenFileHoldingItIsBusyUntilItCloses) {
  TempDir dir;
  const std::string path = dir.write("out.txt", "");
  const int first = open(path.c_str(), O_RDWR);
  const int second = open(path.c_str(), O_RDWR);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(lock_file(first, false), Lock::held);
  EXPECT_EQ(lock_file(second, false), Lock::busy);
  close(first);
  EXPECT_EQ(lock_file(second, true), Lock::held);
  close(second);
}

TEST(Lock, ADescriptorThatIsNoFileFails) {
  errno = 0;
  EXPECT_EQ(lock_file(-1, false), Lock::failed);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
