// Nothing in the output directory changes until every chunk has passed its
// checks and every merged file is complete beside its target.
#include "chunks/chunk_merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunks/chunk_record.h"

namespace {

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What the checks found: the chunks to take and whether the last one stopped.
struct MergePlan {
  long long cells = 0;  // -1 when the area files cannot be read
  long long taken = 0;
  bool stopped = false;
  std::vector<bool> merged;  // per output: chunk 0 wrote it
};

int refuse(const ChunkJob& job, long long index, const std::string& why) {
  const long long first = index * job.size;
  std::fprintf(stderr, "arbo-chunks: cannot merge: chunk %lld (cells %lld to %lld) %s\n", index, first,
               first + job.size - 1, why.c_str());
  return 1;
}

int check_outputs(const ChunkJob& job, long long index, const ChunkRecord& record, const MergePlan& plan) {
  const std::string dir = chunk_dir(job, index);
  const long long expected = plan.cells < 0 ? 0 : std::min(job.size, plan.cells - index * job.size);
  for (std::size_t o = 0; o < job.paths.outputs.size(); ++o) {
    const std::string file = in_chunk(dir, job.paths.outputs[o]);
    const long long lines = count_lines(file);
    const std::string name = base_name(file);
    if (lines < 0 && (index == 0 ? record.status == 0 : plan.merged[o])) return refuse(job, index, "wrote no " + name);
    if (lines != record.lines[o]) {
      const std::string found = lines < 0 ? "no " + name : std::to_string(lines) + " lines in " + name;
      return refuse(job, index, "has " + found + " where its record says " + std::to_string(record.lines[o]));
    }
    if (record.status == 0 ? lines != expected : lines > expected) {
      return refuse(job, index, "has " + std::to_string(lines) + " lines in " + name + " instead of " +
                                    std::to_string(expected));
    }
  }
  return 0;
}

int check_chunks(const ChunkJob& job, MergePlan& plan) {
  plan.cells = area_cell_count(job.paths);
  const long long chunks = plan.cells < 0 ? 1 : chunk_count(plan.cells, job.size);
  for (long long i = 0; i < chunks; ++i) {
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
    if (check_outputs(job, i, record, plan) != 0) return 1;
    plan.taken = i + 1;
    if (record.status != 0) {
      plan.stopped = true;
      return 0;
    }
  }
  // The area could not be read, yet its first chunk did not stop: the inputs changed.
  return plan.cells < 0 ? 1 : 0;
}

// A merged file: its target and its finished temporary copy.
struct Staged {
  std::string target;
  std::string temporary;
};

int append_file(std::FILE* out, const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 1;
  std::vector<char> block(1 << 16);
  std::size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) {
    if (std::fwrite(block.data(), 1, got, out) != got) break;
  }
  const bool failed = std::ferror(in) != 0 || std::ferror(out) != 0;
  std::fclose(in);
  return failed ? 1 : 0;
}

// Writes the pieces, in order, into a new file beside target.
int stage(const std::string& target, const std::vector<std::string>& pieces, std::vector<Staged>& staged) {
  const std::size_t slash = target.rfind('/');
  std::string temporary = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".merge-XXXXXX";
  const int fd = mkstemp(temporary.data());
  std::FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", target.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }
  staged.push_back({target, temporary});
  // The programs create their files with the usual permissions, not mkstemp's.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  int failed = 0;
  for (const std::string& piece : pieces) {
    if (failed == 0) failed = append_file(out, piece);
  }
  if (std::fflush(out) != 0 || fsync(fd) != 0) failed = 1;
  if (std::fclose(out) != 0) failed = 1;
  if (failed != 0) std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", target.c_str(), std::strerror(errno));
  return failed;
}

int write_merged(const ChunkJob& job, const MergePlan& plan) {
  std::vector<Staged> staged;
  int failed = 0;
  for (std::size_t o = 0; o < job.paths.outputs.size() && failed == 0; ++o) {
    if (!plan.merged[o]) continue;  // the run left this file alone
    std::vector<std::string> pieces;
    for (long long i = 0; i < plan.taken; ++i) {
      const std::string piece = in_chunk(chunk_dir(job, i), job.paths.outputs[o]);
      if (count_lines(piece) >= 0) pieces.push_back(piece);
    }
    failed = stage(job.paths.outputs[o], pieces, staged);
  }
  if (failed == 0) {
    std::vector<std::string> logs;
    for (long long i = 0; i < plan.taken; ++i) logs.push_back(chunk_dir(job, i) + "/stderr");
    failed = stage(merged_log_path(job), logs, staged);
  }
  for (const Staged& s : staged) {
    if (failed == 0 && std::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
      std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", s.target.c_str(), std::strerror(errno));
      failed = 1;
    }
    if (failed != 0) std::remove(s.temporary.c_str());
  }
  return failed;
}

}  // namespace

int merge_chunks(const ChunkJob& job) {
  MergePlan plan;
  if (check_chunks(job, plan) != 0) return 1;
  if (write_merged(job, plan) != 0) return 1;
  if (plan.stopped) {
    const long long last = plan.taken - 1;
    std::fprintf(stderr, "arbo-chunks: the run stopped in chunk %lld (cells %lld to %lld): see the end of %s\n", last,
                 last * job.size, last * job.size + job.size - 1, merged_log_path(job).c_str());
  }
  return plan.stopped ? 1 : 0;
}

int print_missing_chunks(const ChunkJob& job) {
  const long long cells = area_cell_count(job.paths);
  if (cells < 0) return 1;
  const long long chunks = chunk_count(cells, job.size);
  for (long long i = 0; i < chunks; ++i) {
    ChunkRecord record;
    if (read_record(chunk_dir(job, i), record) != 0 || !first_difference(chunk_identity(job, i), record.identity).empty()) {
      std::printf("%lld\n", i);
    }
  }
  return 0;
}
