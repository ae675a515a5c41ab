// The output files of a run: each opened under an exclusive advisory lock, so
// that two runs never write into one file, and checked for write errors at
// every cell boundary, so that a full disk stops the run within a few cells.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
  std::string path;
  std::FILE* file = nullptr;
  bool failed = false;  // its write error has been reported
};

enum class Lock { held, unsupported, busy, failed };

// The exclusive advisory lock every writer of a run's outputs takes on an open
// regular file, without waiting: busy when another process holds it,
// unsupported on a file system without locks.
Lock lock_output(int fd);

// Opens `path` for writing without truncating it; a regular file is then
// locked exclusively (unless the file system has no locks) and emptied, other
// files (devices, FIFOs) are written as they are. Returns 0, or 1
// after "error: %s is being written by another run\n" when another process
// holds the lock, or "error opening file %s for writing\n" otherwise.
int open_output(const std::string& path, OutputFile& out);

// Opens the paths in order and appends each opened file to `outputs`; stops at
// the first that fails, so later files are not touched. Returns 0 or 1.
int open_outputs(const std::vector<std::string>& paths, std::vector<OutputFile>& outputs);

// Whether any file's stream has met a write error, reported or not; prints
// nothing (the caller may first have to clear the terminal's progress line).
bool outputs_failed(const std::vector<OutputFile>& outputs);

// For every file whose stream has met a write error and was not reported yet,
// writes "error writing file %s\n". Returns 1 when any file has failed, else 0.
int check_outputs(std::vector<OutputFile>& outputs);

// Flushes and closes every file (which releases its lock), reporting as
// check_outputs does each file that fails now. Returns 1 when any file has
// failed during the run, else 0. `outputs` is empty afterwards.
int close_outputs(std::vector<OutputFile>& outputs);
