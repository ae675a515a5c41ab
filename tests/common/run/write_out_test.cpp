// The early write-out beside a writer: every kind of descriptor an output may
// be, the bytes written meanwhile intact, and a stop that always returns.
#include "common/run/write_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// A regular file, a pipe, a device and a descriptor that is no longer open:
// the write-out starts for the first and fails quietly for the others while
// a writer appends whole steps to the file and the pipe.
TEST(WriteOut, WriterBytesIntactWhateverTheDescriptors) {
  TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  const int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  const int closed = dup(null);
  ASSERT_GE(closed, 0);
  close(closed);

  WriteOut w;
  start_write_out(w, {file, pipe_fds[1], null, closed, -1});
  std::string want;
  const std::string block(4096, 'x');
  char drain[4096];
  for (int step = 0; step < 6; ++step) {
    for (std::size_t bytes = 0; bytes < write_out_step; bytes += block.size()) {
      std::string text = block;
      text[0] = static_cast<char>('a' + step);
      ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      want += text;
      (void)!write(pipe_fds[1], text.data(), 64);
      (void)!read(pipe_fds[0], drain, sizeof drain);
      note_appended(w, text.size());
    }
  }
  stop_write_out(w);
  EXPECT_FALSE(w.thread.joinable());
  EXPECT_EQ(w.requested, 6);  // one request per step
  stop_write_out(w);          // a second stop is a no-op
  close(file);
  EXPECT_EQ(read_file(path), want);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(null);
}

// Without a thread (none started) the writer's counting does nothing.
TEST(WriteOut, WithoutAThreadNothingIsAsked) {
  WriteOut w;
  for (int k = 0; k < 4; ++k) note_appended(w, write_out_step);
  EXPECT_EQ(w.requested, 0);
  stop_write_out(w);
}

}  // namespace
