// Nothing in the output directory changes until every chunk has passed its
// checks and every merged file is complete beside its target; then all the
// targets are replaced in one step with the signals held. The targets are
// locked as a whole run locks them for the whole merge, so neither a whole
// run nor another merge can write them meanwhile.
#include "chunks/chunk_merge.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "chunks/chunk_record.h"
#include "common/run/interrupt.h"
#include "common/run/output_files.h"
#include "common/text/content_hash.h"
#include "common/text/kept_files.h"

namespace fs = std::filesystem;

namespace {

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The first SIGINT, SIGTERM or SIGHUP during a merge: the temporaries go.
std::atomic<int> merge_signal{0};

void on_merge_signal(int signal_number) {
  int none = 0;
  merge_signal.compare_exchange_strong(none, signal_number);
}

// What the checks found: the chunks to take and whether the last one stopped.
struct MergePlan {
  long long taken = 0;
  bool stopped = false;
  std::vector<bool> merged;  // per output: chunk 0 wrote it
  std::vector<ChunkRecord> records;
};

int refuse(const ChunkJob& job, long long index, const std::string& why) {
  std::fprintf(stderr, "arbo-chunks: cannot merge: chunk %lld (cells %lld to %lld) %s\n", index,
               chunk_first(job, index), chunk_last(job, index), why.c_str());
  return 1;
}

// What the record says of the chunk's outputs, against its range.
int check_record(const ChunkJob& job, long long index, const ChunkRecord& record, const MergePlan& plan) {
  const long long expected = chunk_last(job, index) - chunk_first(job, index) + 1;
  for (std::size_t o = 0; o < job.paths.outputs.size(); ++o) {
    const long long lines = record.lines[o];
    const std::string name = base_name(job.paths.outputs[o]);
    if (lines < 0 && (index == 0 ? record.status == 0 : plan.merged[o])) return refuse(job, index, "wrote no " + name);
    if (lines >= 0 && (record.status == 0 ? lines != expected : lines > expected)) {
      return refuse(job, index, "has " + std::to_string(lines) + " lines in " + name + " instead of " +
                                    std::to_string(expected));
    }
  }
  return 0;
}

int check_chunks(const ChunkJob& job, MergePlan& plan) {
  for (long long i = 0; i < job.index.chunks; ++i) {
    const std::string dir = chunk_dir(job, i);
    ChunkRecord record;
    const int read = read_record(dir, record);
    if (read == 1) return refuse(job, i, "has not finished: no completion record in " + dir);
    if (read == 2 || record.lines.size() != job.paths.outputs.size()) {
      return refuse(job, i, "has a malformed completion record in " + dir);
    }
    const std::string differs = first_difference(chunk_identity(job, i), record.identity);
    if (!differs.empty()) return refuse(job, i, "was run on other inputs than this run (" + differs + " differs)");
    if (i == 0) {
      for (long long lines : record.lines) plan.merged.push_back(lines >= 0);
    }
    if (check_record(job, i, record, plan) != 0) return 1;
    plan.records.push_back(record);
    plan.taken = i + 1;
    if (record.status != 0) {
      plan.stopped = true;
      return 0;
    }
  }
  return 0;
}

// A target as a whole run opens it: through symbolic links, to the file
// they lead to (which need not exist yet).
std::string through_links(const std::string& path) {
  fs::path p = path;
  std::error_code error;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, error)); ++hops) {
    const fs::path to = fs::read_symlink(p, error);
    if (error) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.string();
}

// A merged file: where it goes, its lock, and its replacement.
struct Staged {
  std::string target;     // as named by the run
  std::string file;       // the file the target leads to
  Replacement replacement;  // its temporary beside `file`, once begun
  int lock = -1;
  bool created = false;   // the merge created an empty file to lock it
};

constexpr const char* merge_tag = "merge";

// Takes the lock a whole run takes. 0, or 1 after one line.
int lock_target(Staged& s) {
  int fd = open(s.file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(s.file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, created_file_mode);
    s.created = fd >= 0;
  }
  if (fd < 0) {
    std::fprintf(stderr, "arbo-chunks: cannot merge: cannot open %s: %s\n", s.target.c_str(), std::strerror(errno));
    return 1;
  }
  s.lock = fd;
  struct stat st {};
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) return 0;  // a device is written as it is, unlocked
  const Lock lock = lock_file(fd, false);
  if (lock == Lock::busy) {
    std::fprintf(stderr, "arbo-chunks: cannot merge: %s is being written by another run\n", s.target.c_str());
    return 1;
  }
  if (lock == Lock::failed) {
    std::fprintf(stderr, "arbo-chunks: cannot merge: cannot lock %s: %s\n", s.target.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

// Temporaries an interrupted merge of this target left behind; only a merge
// holding the target's lock writes them, so none of them is in use.
void remove_stale(const Staged& s) {
  const std::string prefix = replacement_prefix(s.file, merge_tag);
  const fs::path dir = fs::path(s.file).parent_path().empty() ? fs::path(".") : fs::path(s.file).parent_path();
  const std::string name = prefix.substr(prefix.rfind('/') + 1);
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry.rfind(name, 0) == 0 && entry.size() == name.size() + 6) fs::remove(it->path(), error);
  }
}

void release(std::vector<Staged>& staged, bool keep_created) {
  for (Staged& s : staged) {
    abandon_replacement(s.replacement);
    if (s.created && !keep_created) std::remove(s.file.c_str());
    if (s.lock >= 0) close(s.lock);
  }
  staged.clear();
}

// One piece of a merged file: the chunk, and what its record says of it.
struct Piece {
  long long chunk = 0;
  std::string path;
  FileSummary expected;
};

// Copies a piece into `out`, counting and checksumming it on the way: each
// chunk output is read once. 0, 1 after a refusal, 2 on a write failure.
int append_piece(const ChunkJob& job, std::FILE* out, const Piece& piece) {
  std::FILE* in = std::fopen(piece.path.c_str(), "rb");
  if (in == nullptr) return refuse(job, piece.chunk, "wrote no " + base_name(piece.path));
  ContentSummary of;
  std::vector<char> block(1 << 16);
  std::size_t got;
  int status = 0;
  while (status == 0 && (got = std::fread(block.data(), 1, block.size(), in)) > 0) {
    of.add(block.data(), got);
    if (std::fwrite(block.data(), 1, got, out) != got) status = 2;
    if (merge_signal.load() != 0) status = 2;
  }
  if (std::ferror(in) != 0 && status == 0) status = refuse(job, piece.chunk, "cannot be read: " + piece.path);
  std::fclose(in);
  if (status != 0) return status;
  const std::string name = base_name(piece.path);
  if (of.lines != piece.expected.lines) {
    return refuse(job, piece.chunk, "has " + std::to_string(of.lines) + " lines in " + name +
                                        " where its record says " + std::to_string(piece.expected.lines));
  }
  if (hash_hex(of.hash.value()) != piece.expected.hash) return refuse(job, piece.chunk, "has " + name + " changed since its record");
  return 0;
}

// Begins the target's replacement (so that its temporary is removed however
// the merge ends); 1 after the message when it cannot.
int begin_staging(Staged& s) {
  if (begin_replacement(s.replacement, s.file, merge_tag) == 0) return 0;
  std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", s.target.c_str(), std::strerror(errno));
  return 1;
}

// The temporary written, on the disk and closed; `status` is 0, or 1 after a
// refusal, 2 after a write failure. Returns 0 or 1.
int end_staging(Staged& s, int status) {
  const bool finished = finish_replacement(s.replacement) == 0;
  if (!finished && status == 0) status = 2;
  if (status == 2 && merge_signal.load() == 0) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", s.target.c_str(), std::strerror(errno));
  }
  return status == 0 ? 0 : 1;
}

// Writes the pieces, in order, into the target's temporary.
int stage(const ChunkJob& job, Staged& s, const std::vector<Piece>& pieces) {
  if (begin_staging(s) != 0) return 1;
  int status = 0;
  for (const Piece& piece : pieces) {
    if (status == 0) status = append_piece(job, s.replacement.file, piece);
  }
  return end_staging(s, status);
}

std::vector<Piece> output_pieces(const ChunkJob& job, const MergePlan& plan, std::size_t o) {
  std::vector<Piece> pieces;
  for (long long i = 0; i < plan.taken; ++i) {
    const FileSummary expected = recorded(plan.records[static_cast<std::size_t>(i)], o);
    if (expected.lines >= 0) pieces.push_back({i, in_chunk(chunk_dir(job, i), job.paths.outputs[o]), expected});
  }
  return pieces;
}

// The logs are the programs' diagnostics, which no record checksums.
int stage_log(Staged& s, const ChunkJob& job, const MergePlan& plan) {
  if (begin_staging(s) != 0) return 1;
  int status = 0;
  std::vector<char> block(1 << 16);
  for (long long i = 0; i < plan.taken && status == 0; ++i) {
    std::FILE* in = std::fopen((chunk_dir(job, i) + "/stderr").c_str(), "rb");
    if (in == nullptr) continue;
    std::size_t got;
    while (status == 0 && (got = std::fread(block.data(), 1, block.size(), in)) > 0) {
      if (std::fwrite(block.data(), 1, got, s.replacement.file) != got || merge_signal.load() != 0) status = 2;
    }
    std::fclose(in);
  }
  return end_staging(s, status);
}

// Renames every temporary onto its file with the signals held, so that an
// interruption finds the targets all old or all new.
int replace_all(std::vector<Staged>& staged) {
  const sigset_t before = hold_interrupts();
  int failed = merge_signal.load() != 0 ? 1 : 0;
  for (Staged& s : staged) {
    if (failed != 0) break;
    if (commit_replacement(s.replacement) != 0) {
      std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", s.target.c_str(), std::strerror(errno));
      failed = 1;
    }
  }
  release_interrupts(before);
  return failed;
}

int write_merged(const ChunkJob& job, const MergePlan& plan) {
  std::vector<Staged> staged;
  for (std::size_t o = 0; o < job.paths.outputs.size(); ++o) {
    if (plan.merged[o]) staged.push_back({job.paths.outputs[o], through_links(job.paths.outputs[o]), {}, -1, false});
  }
  const std::string log = merged_log_path(job);
  staged.push_back({log, through_links(log), {}, -1, false});
  for (Staged& s : staged) {
    if (lock_target(s) != 0) {
      release(staged, false);
      return 1;
    }
  }
  for (const Staged& s : staged) remove_stale(s);
  int failed = 0;
  std::size_t k = 0;
  for (std::size_t o = 0; o < job.paths.outputs.size() && failed == 0; ++o) {
    if (plan.merged[o]) failed = stage(job, staged[k++], output_pieces(job, plan, o));
  }
  if (failed == 0) failed = stage_log(staged.back(), job, plan);
  if (failed == 0) failed = replace_all(staged);
  release(staged, failed == 0);
  return failed;
}

// The chunk outputs are now in the targets; the records and logs stay.
void remove_chunk_outputs(const ChunkJob& job, const MergePlan& plan) {
  std::error_code error;
  for (long long i = 0; i < plan.taken; ++i) {
    for (const std::string& out : job.paths.outputs) fs::remove(in_chunk(chunk_dir(job, i), out), error);
  }
}

}  // namespace

int merge_chunks(const ChunkJob& given, bool keep_chunks) {
  ChunkJob job = given;
  if (open_chunk_run(job) != 0) return 1;
  MergePlan plan;
  if (check_chunks(job, plan) != 0) return 1;
  struct sigaction act {}, old[std::size(interrupt_signal_numbers)];
  act.sa_handler = on_merge_signal;
  sigemptyset(&act.sa_mask);
  for (std::size_t i = 0; i < std::size(old); ++i) sigaction(interrupt_signal_numbers[i], &act, &old[i]);
  const int failed = write_merged(job, plan);
  for (std::size_t i = 0; i < std::size(old); ++i) sigaction(interrupt_signal_numbers[i], &old[i], nullptr);
  if (merge_signal.load() != 0) {
    std::fprintf(stderr, "arbo-chunks: merge interrupted by signal %d%s\n", merge_signal.load(),
                 failed != 0 ? ": nothing replaced" : " after the targets were replaced");
    return 128 + merge_signal.load();
  }
  if (failed != 0) return 1;
  if (!keep_chunks) remove_chunk_outputs(job, plan);
  if (plan.stopped) {
    const long long last = plan.taken - 1;
    std::fprintf(stderr, "arbo-chunks: the run stopped in chunk %lld (cells %lld to %lld): see the end of %s\n", last,
                 chunk_first(job, last), chunk_last(job, last), merged_log_path(job).c_str());
  }
  return plan.stopped ? 1 : 0;
}

int print_missing_chunks(const ChunkJob& given) {
  ChunkJob job = given;
  if (open_chunk_run(job) != 0) return 1;
  for (long long i = 0; i < job.index.chunks; ++i) {
    ChunkRecord record;
    if (read_record(chunk_dir(job, i), record) != 0 || !first_difference(chunk_identity(job, i), record.identity).empty()) {
      std::printf("%lld\n", i);
    } else if (record.status != 0) {
      break;  // the whole run stops in this chunk: later ones are never needed
    }
  }
  return 0;
}
