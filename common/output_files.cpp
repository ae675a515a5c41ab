// Lock-then-truncate opening of the output files and their write-error checks.
#include "common/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

Lock lock_output(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::held;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Lock::busy;
    // Some network and user-space file systems have no locks: run without one there.
    if (errno == ENOLCK || errno == EOPNOTSUPP) return Lock::unsupported;
    return Lock::failed;
  }
}

namespace {

// Truncation until success or a real error.
int empty_file(int fd) {
  while (ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return 1;
  }
  return 0;
}

// Only regular files are locked and emptied. A device or a FIFO given as an
// output (/dev/null, a pipe into a compressor) is written as fopen("w") would
// write it, and may be shared: two runs may both discard into /dev/null.
int is_regular(int fd, bool& regular) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 1;
  regular = S_ISREG(st.st_mode);
  return 0;
}

int fail_open(const std::string& path, int fd) {
  if (fd >= 0) close(fd);
  std::fprintf(stderr, "error opening file %s for writing\n", path.c_str());
  return 1;
}

void report(OutputFile& out) {
  std::fprintf(stderr, "error writing file %s\n", out.path.c_str());
  out.failed = true;
}

}  // namespace

int open_output(const std::string& path, OutputFile& out) {
  // Not O_TRUNC: another run's file must be left as it is when its lock is held.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail_open(path, fd);
  bool regular = false;
  if (is_regular(fd, regular) != 0) return fail_open(path, fd);
  if (regular) {
    const Lock lock = lock_output(fd);
    if (lock == Lock::busy) {
      close(fd);
      std::fprintf(stderr, "error: %s is being written by another run\n", path.c_str());
      return 1;
    }
    if (lock == Lock::failed || empty_file(fd) != 0) return fail_open(path, fd);
  }
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) return fail_open(path, fd);
  out = {path, file, false};
  return 0;
}

int open_outputs(const std::vector<std::string>& paths, std::vector<OutputFile>& outputs) {
  for (const std::string& path : paths) {
    OutputFile out;
    if (open_output(path, out) != 0) return 1;
    outputs.push_back(out);
  }
  return 0;
}

bool outputs_failed(const std::vector<OutputFile>& outputs) {
  // Only the writer's thread touches the outputs: the flag is read without the stream's lock.
  for (const OutputFile& out : outputs) {
    if (out.failed || ferror_unlocked(out.file) != 0) return true;
  }
  return false;
}

int check_outputs(std::vector<OutputFile>& outputs) {
  int status = 0;
  for (OutputFile& out : outputs) {
    if (!out.failed && ferror_unlocked(out.file) != 0) report(out);
    if (out.failed) status = 1;
  }
  return status;
}

int close_outputs(std::vector<OutputFile>& outputs) {
  int status = 0;
  for (OutputFile& out : outputs) {
    // A write error may have been met while buffering, or only at the final flush.
    const bool failed = std::ferror(out.file) != 0;
    if ((std::fclose(out.file) != 0 || failed) && !out.failed) report(out);
    if (out.failed) status = 1;
    out.file = nullptr;
  }
  outputs.clear();
  return status;
}
