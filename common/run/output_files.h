// The output files of a run: each opened under an exclusive advisory lock, so
// that two runs never write into one file, none of them the run's own input,
// and checked for write errors at every cell boundary, so that a full disk
// stops the run within a few cells.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/text/kept_files.h"

struct OutputFile {
  std::string path;
  std::FILE* file = nullptr;
  bool failed = false;  // its write error has been reported
};

// Opens the paths in order, without truncating, and appends each opened file
// to `outputs`. Only once every file is open, checked and locked are they
// emptied, so that a refusal empties nothing: a file that cannot be opened
// ("error opening file %s for writing\n"), one whose lock another process
// holds ("error: %s is being written by another run\n"), an output that is
// one of `inputs` through a link or a second name ("error: output %s is the
// input file %s\n"), two outputs that are one file ("error: outputs %s and %s
// are one file\n"), or a SIGINT, SIGTERM or SIGHUP received by then
// ("error: interrupted\n", status 128 + the signal). Regular files are locked
// (unless the file system has no locks) and emptied; other files (devices,
// FIFOs) are written as they are. Returns 0, or the status of the refusal;
// `outputs` then holds the files opened so far, unemptied.
int open_outputs(const std::vector<std::string>& paths, const std::vector<std::string>& inputs,
                 std::vector<OutputFile>& outputs);

// Whether the regular file `st`, opened as the output `path`, is one of
// `inputs` (through a link or a second name): then writes "error: output %s
// is the input file %s\n" and returns 1; else 0. Inputs that cannot be looked
// up are no file of the run: nothing to compare.
int check_not_input(const std::string& path, const struct stat& st, const std::vector<std::string>& inputs);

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
