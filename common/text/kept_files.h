// Files a user keeps: the one lock rule every writer follows, and the one way
// a file is replaced whole (written beside it, then renamed onto it), so that
// a reader sees the old file or the new one, never a part.
#pragma once

#include <cstdio>
#include <string>

// Every file the project creates gets mode 0666 less the umask (and a default
// ACL where the directory has one): created by open(2) with 0666, the system
// applies the process's umask, as for any program's files.
constexpr int created_file_mode = 0666;

enum class Lock { held, unsupported, busy, failed };

// The exclusive advisory lock (flock) on an open file: held; busy when another
// process holds it (only without `wait`); unsupported on a file system
// without locks (ENOLCK, EOPNOTSUPP: some network and user-space ones), where
// the writer goes on without one; failed otherwise (errno set). A call cut by
// a signal (EINTR) is made again.
Lock lock_file(int fd, bool wait);

// A replacement of `target` under way: its temporary beside it, open for writing.
struct Replacement {
  std::string target;
  std::string temporary;  // "" once renamed onto the target, or before it is created
  std::FILE* file = nullptr;
};

// The prefix of the temporaries that replace `target`: in the same directory
// (so that the rename is one step), hidden, named after it and the tag:
// "<dir>/.<name>.<tag>-"; six letters or digits follow. A writer holding the
// target's lock may remove the ones a killed writer left.
std::string replacement_prefix(const std::string& target, const char* tag);

// Creates the temporary (exclusive, created_file_mode) and opens it for
// binary writing. 0, or -1 with errno set and nothing left behind.
int begin_replacement(Replacement& r, const std::string& target, const char* tag);

// Flushes, fsyncs and closes the temporary: its bytes are on the disk before
// any rename. 0, or -1 with errno set (a write error met earlier included).
int finish_replacement(Replacement& r);

// Renames the finished temporary onto the target. 0, or -1 with errno set.
int commit_replacement(Replacement& r);

// Closes and removes whatever of the temporary is left (none once committed).
void abandon_replacement(Replacement& r);

// The whole replacement of `target` by `content`: 0, or -1 with errno set and
// the target as it was.
int replace_file(const std::string& target, const std::string& content, const char* tag);
