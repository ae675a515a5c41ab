// Open-check-lock-then-truncate opening of the output files and their write-error checks.
#include "common/run/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/run/interrupt.h"

namespace {

// Truncation until success or a real error.
int empty_file(int fd) {
  while (ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return 1;
  }
  return 0;
}

int fail_open(const std::string& path) {
  std::fprintf(stderr, "error opening file %s for writing\n", path.c_str());
  return 1;
}

void report(OutputFile& out) {
  std::fprintf(stderr, "error writing file %s\n", out.path.c_str());
  out.failed = true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Only regular files are locked and emptied. A device or a FIFO given as an
// output (/dev/null, a pipe into a compressor) is written as fopen("w") would
// write it, and may be shared: two runs may both discard into /dev/null.
struct Opened {
  struct stat st {};
  bool regular = false;
};

// Opens `path` for writing without truncating it (another run's file must be
// left as it is when its lock is held) and appends it to `outputs`.
int open_one(const std::string& path, std::vector<OutputFile>& outputs, Opened& opened) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, created_file_mode);
  if (fd < 0) return fail_open(path);
  std::FILE* file = nullptr;
  if (fstat(fd, &opened.st) != 0 || (file = fdopen(fd, "w")) == nullptr) {
    close(fd);
    return fail_open(path);
  }
  opened.regular = S_ISREG(opened.st.st_mode);
  outputs.push_back({path, file, false});
  return 0;
}

}  // namespace

int check_not_input(const std::string& path, const struct stat& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    struct stat st {};
    if (stat(input.c_str(), &st) == 0 && st.st_dev == output.st_dev && st.st_ino == output.st_ino) {
      std::fprintf(stderr, "error: output %s is the input file %s\n", path.c_str(), input.c_str());
      return 1;
    }
  }
  return 0;
}

namespace {

// A regular output that is an input (a link or a second name of it) or an
// earlier output would be emptied under the run's feet.
int check_identity(const std::string& path, const Opened& opened, const std::vector<std::string>& inputs,
                   const OutputFile* outputs, const std::vector<Opened>& earlier) {
  if (check_not_input(path, opened.st, inputs) != 0) return 1;
  for (std::size_t k = 0; k < earlier.size(); ++k) {
    if (earlier[k].regular && same_file(earlier[k].st, opened.st)) {
      std::fprintf(stderr, "error: outputs %s and %s are one file\n", outputs[k].path.c_str(), path.c_str());
      return 1;
    }
  }
  return 0;
}

int lock_opened(const std::string& path, std::FILE* file) {
  const Lock lock = lock_file(fileno(file), false);
  if (lock == Lock::busy) {
    std::fprintf(stderr, "error: %s is being written by another run\n", path.c_str());
    return 1;
  }
  return lock == Lock::failed ? fail_open(path) : 0;
}

// Every output emptied, with the signals held: a signal then finds all of them
// empty, never some emptied and some still the last run's.
int empty_all(const OutputFile* outputs, const std::vector<Opened>& opened) {
  const sigset_t previous = hold_interrupts();
  int status = 0;
  for (std::size_t k = 0; k < opened.size() && status == 0; ++k) {
    if (opened[k].regular && empty_file(fileno(outputs[k].file)) != 0) status = fail_open(outputs[k].path);
  }
  release_interrupts(previous);
  return status;
}

}  // namespace

int open_outputs(const std::vector<std::string>& paths, const std::vector<std::string>& inputs,
                 std::vector<OutputFile>& outputs) {
  // opened[k] describes outputs[first + k].
  const std::size_t first = outputs.size();
  std::vector<Opened> opened;
  opened.reserve(paths.size());
  for (const std::string& path : paths) {
    Opened one;
    if (open_one(path, outputs, one) != 0) return 1;
    if (one.regular) {
      if (check_identity(path, one, inputs, outputs.data() + first, opened) != 0) return 1;
      if (lock_opened(path, outputs.back().file) != 0) return 1;
    }
    opened.push_back(one);
  }
  // A signal while the files were being opened stops the run with none emptied.
  if (interrupt_received()) return check_interrupt();
  return empty_all(outputs.data() + first, opened);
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
