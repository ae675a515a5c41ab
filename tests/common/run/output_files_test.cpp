// Locked opening of the outputs and the reporting of write errors: a held
// lock leaves the other run's file alone, each failed file is named once.
#include "common/run/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// A lock taken through a descriptor of its own, as another run would hold it.
struct HeldLock {
  // Opened without O_CREAT or O_TRUNC, so taking the lock neither makes a missing file nor changes
  // one that is there. A missing file leaves fd at -1.
  explicit HeldLock(const std::string& path) : fd(open(path.c_str(), O_WRONLY)) {
    // flock ties a lock to the open file, not to the process, so a second open in this same
    // process conflicts just as another run would. LOCK_NB makes a taken lock an immediate
    // failure, where waiting would hang the test.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      // From here on -1 stands for "no lock held", which lock_is_free reads and the destructor
      // skips.
      fd = -1;
    }
  }
  ~HeldLock() {
    // This is the only descriptor of its open file, so closing it gives up the lock as well.
    if (fd >= 0) close(fd);
  }
  int fd;
};

// Tries to take the lock and drops it again on return, so the answer holds only for that moment. A
// file that cannot be opened also counts as not free, so the path must exist.
bool lock_is_free(const std::string& path) {
  HeldLock probe(path);
  return probe.fd >= 0;
}

TEST(OpenOutputs, EmptiesExistingFilesCreatesMissingOnesAndHoldsTheirLocks) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.write("a.txt", "old lines\n"), dir.path() + "/b.txt"};
  std::vector<OutputFile> outputs;
  // The second argument lists the inputs the outputs are compared with; it is empty here, so only
  // the outputs themselves can clash.
  const std::string err = capture_stderr([&] { EXPECT_EQ(open_outputs(paths, {}, outputs), 0); });
  EXPECT_EQ(err, "");
  ASSERT_EQ(outputs.size(), 2u);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    EXPECT_EQ(outputs[k].path, paths[k]);
    EXPECT_EQ(read_file(paths[k]), "");
    EXPECT_FALSE(lock_is_free(paths[k])) << "the lock lasts while the file is open";
  }
  // The text may still sit in the stream's buffer here; it is the close below that must bring it
  // to the file before the read.
  std::fputs("new\n", outputs[0].file);
  EXPECT_EQ(close_outputs(outputs), 0);
  // The list is emptied by the close, so the paths must be taken from `paths` afterwards and not
  // from `outputs`.
  EXPECT_TRUE(outputs.empty());
  EXPECT_EQ(read_file(paths[0]), "new\n");
  for (const std::string& path : paths) EXPECT_TRUE(lock_is_free(path)) << "closing releases " << path;
}

// The locked file stands in the middle, so one test shows what happens to the file before it, to
// itself and to the file after it.
TEST(OpenOutputs, AFileLockedByAnotherRunIsLeftAloneAndStopsTheOpening) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.write("mine.txt", "earlier run\n"), dir.write("shared.txt", "theirs\n"),
                                          dir.path() + "/later.txt"};
  // Must be taken before open_outputs and live to the end of the test, or the opening would find
  // the file free.
  HeldLock other(paths[1]);
  ASSERT_GE(other.fd, 0);
  std::vector<OutputFile> outputs;
  const std::string err = capture_stderr([&] { EXPECT_EQ(open_outputs(paths, {}, outputs), 1); });
  EXPECT_EQ(err, "error: " + paths[1] + " is being written by another run\n");
  // The locked file has an entry too: it was opened before its lock was refused. After a failed
  // opening the caller therefore still has files to close, as done at the end.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(read_file(paths[0]), "earlier run\n") << "nothing is emptied before every file is locked";
  EXPECT_EQ(read_file(paths[1]), "theirs\n");
  EXPECT_FALSE(std::filesystem::exists(paths[2])) << "nothing after the locked file is touched";
  // A refused lock is no write error, so closing what was opened reports success.
  EXPECT_EQ(close_outputs(outputs), 0);
}

// The directories on the way do not exist, so the open itself fails. Unlike a locked file, such an
// output leaves no entry in the list.
TEST(OpenOutputs, AnOutputThatCannotBeOpenedKeepsItsMessage) {
  TempDir dir;
  const std::string path = dir.path() + "/no/such/dir/R0_deng.txt";
  std::vector<OutputFile> outputs;
  const std::string err = capture_stderr([&] { EXPECT_EQ(open_outputs({path}, {}, outputs), 1); });
  EXPECT_EQ(err, "error opening file " + path + " for writing\n");
  EXPECT_TRUE(outputs.empty());
}

// An output reached through a link or a second name of an input, or of an
// earlier output: refused before anything is emptied.
TEST(OpenOutputs, AnOutputThatIsAnInputOrAnotherOutputIsRefusedWithNothingEmptied) {
  // The four ways in which paths[1] can lead to a file already in use: by symbolic or hard link,
  // to the input or to the first output.
  enum class Link { symbolic, hard, symbolic_to_output, hard_to_output };
  for (const Link link : {Link::symbolic, Link::hard, Link::symbolic_to_output, Link::hard_to_output}) {
    TempDir dir;
    const std::string input = dir.write("table.txt", "input line\n");
    const std::vector<std::string> paths = {dir.write("a.txt", "old a\n"), dir.path() + "/b.txt",
                                            dir.write("c.txt", "old c\n")};
    const bool to_output = link == Link::symbolic_to_output || link == Link::hard_to_output;
    // The first output was written above with old text, so an emptying through the link would show
    // in paths[0] and one through the input link in `input`.
    const std::string target = to_output ? paths[0] : input;
    if (link == Link::symbolic || link == Link::symbolic_to_output) {
      ASSERT_EQ(symlink(target.c_str(), paths[1].c_str()), 0);
    } else {
      // The leading :: is needed because the loop variable `link` hides the function of that name.
      ASSERT_EQ(::link(target.c_str(), paths[1].c_str()), 0);
    }
    std::vector<OutputFile> outputs;
    // The first input does not exist. It must neither stop the comparison nor hide the match with
    // the real input after it.
    const std::string err = capture_stderr([&] { EXPECT_EQ(open_outputs(paths, {"/no/such/input", input}, outputs), 1); });
    if (to_output) {
      EXPECT_EQ(err, "error: outputs " + paths[0] + " and " + paths[1] + " are one file\n");
    } else {
      EXPECT_EQ(err, "error: output " + paths[1] + " is the input file " + input + "\n");
    }
    // Nothing was written through the streams, so the close succeeds, and the reads below see what
    // the files held before the opening.
    EXPECT_EQ(close_outputs(outputs), 0);
    EXPECT_EQ(read_file(input), "input line\n");
    EXPECT_EQ(read_file(paths[0]), "old a\n");
    EXPECT_EQ(read_file(paths[2]), "old c\n") << "nothing after the refused file is touched";
  }
}

// /dev/full takes the place of a full disk: every write to it fails with ENOSPC.
TEST(CheckOutputs, NamesAFailedFileOnceFromTheBoundaryToTheClose) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.path() + "/good.txt", "/dev/full"};
  std::vector<OutputFile> outputs;
  ASSERT_EQ(open_outputs(paths, {}, outputs), 0);
  const std::string line(100, 'x');
  // 100 lines of 101 bytes make 10100 bytes, so a write reaches the device and fails while the
  // file is still open.
  for (int i = 0; i < 100; ++i) std::fprintf(outputs[1].file, "%s\n", line.c_str());  // more than one buffer
  std::fputs("kept\n", outputs[0].file);

  EXPECT_TRUE(outputs_failed(outputs));
  std::string err = capture_stderr([&] { EXPECT_EQ(check_outputs(outputs), 1); });
  EXPECT_EQ(err, "error writing file /dev/full\n");
  // Both calls still return 1 although they print nothing: the failure stays in the status, only
  // its message is not repeated.
  err = capture_stderr([&] {
    EXPECT_EQ(check_outputs(outputs), 1);
    EXPECT_EQ(close_outputs(outputs), 1);
  });
  EXPECT_EQ(err, "") << "a failure is reported once";
  // The failure of one output does not cost the other its text.
  EXPECT_EQ(read_file(paths[0]), "kept\n");
}

TEST(CheckOutputs, AFailureMetOnlyAtTheFinalFlushIsReportedByTheClose) {
  std::vector<OutputFile> outputs;
  ASSERT_EQ(open_outputs({"/dev/full"}, {}, outputs), 0);
  std::fputs("still buffered\n", outputs[0].file);
  // Captured without flushing the output: the write first fails in fclose.
  const std::string err = capture_stderr_alone([&] {
    // The first two calls see only errors the stream has already met, and the short text is still
    // in its buffer. The close has to come last, as its flush is what makes the error appear.
    EXPECT_FALSE(outputs_failed(outputs));
    EXPECT_EQ(check_outputs(outputs), 0);
    EXPECT_EQ(close_outputs(outputs), 1);
  });
  EXPECT_EQ(err, "error writing file /dev/full\n");
}

// Devices are neither locked nor emptied: two runs may both discard into /dev/null.
TEST(CheckOutputs, FilesWithoutErrorsPassSilently) {
  TempDir dir;
  std::vector<OutputFile> outputs;
  // /dev/null is listed twice on purpose: the refusal of two outputs that are one file does not
  // apply to devices.
  ASSERT_EQ(open_outputs({dir.path() + "/a.txt", "/dev/null", "/dev/null"}, {}, outputs), 0);
  for (OutputFile& out : outputs) std::fputs("line\n", out.file);
  const std::string err = capture_stderr([&] {
    EXPECT_EQ(check_outputs(outputs), 0);
    EXPECT_EQ(close_outputs(outputs), 0);
  });
  EXPECT_EQ(err, "");
}

}  // namespace
