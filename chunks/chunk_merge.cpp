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
#include "common/run/region_totals.h"
#include "common/run/run_record.h"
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
  std::vector<bool> merged;  // per merged file: chunk 0 left it
  std::vector<ChunkRecord> records;
};

int refuse(const ChunkJob& job, long long index, const std::string& why) {
  std::fprintf(stderr, "arbo-chunks: cannot merge: chunk %lld (cells %lld to %lld) %s\n", index,
               chunk_first(job, index), chunk_last(job, index), why.c_str());
  return 1;
}

// What the record says of the chunk's files, against its range; "" when the
// merge takes them. `merged` is chunk 0's files, empty while not known: a
// chunk that ended with status 0 then has every output.
std::string record_refusal(const ChunkJob& job, const std::vector<MergedFile>& files, long long index,
                           const ChunkRecord& record, const std::vector<bool>& merged) {
  const long long expected = chunk_last(job, index) - chunk_first(job, index) + 1;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const long long lines = record.lines[f];
    const std::string name = base_name(files[f].piece);
    if (files[f].log) {
      if (lines < 0) return "wrote no " + name;
      continue;
    }
    const bool needed = index == 0 || merged.empty() ? record.status == 0 : merged[f];
    if (lines < 0 && needed) return "wrote no " + name;
    // The region totals have a line per region; the merge sums them.
    if (static_cast<int>(f) == job.paths.regions) continue;
    if (lines >= 0 && (record.status == 0 ? lines != expected : lines > expected)) {
      return "has " + std::to_string(lines) + " lines in " + name + " instead of " + std::to_string(expected);
    }
  }
  return "";
}

// Why the merge would not take chunk `index` by its record ("" when it
// would), with the record read into `record`.
std::string chunk_refusal(const ChunkJob& job, const std::vector<MergedFile>& files, long long index,
                          ChunkRecord& record, const std::vector<bool>& merged) {
  const std::string dir = chunk_dir(job, index);
  const int read = read_record(dir, record);
  if (read == 1) return "has not finished: no completion record in " + dir;
  if (read == 2 || record.lines.size() != files.size()) return "has a malformed completion record in " + dir;
  const std::string differs = first_difference(chunk_identity(job, index), record.identity);
  if (!differs.empty()) return "was run on other inputs than this run (" + differs + " differs)";
  return record_refusal(job, files, index, record, merged);
}

// A piece as read against what its record says of it; "" when they agree.
std::string piece_refusal(const std::string& name, long long lines, const std::string& hash, const FileSummary& expected) {
  if (lines != expected.lines) {
    return "has " + std::to_string(lines) + " lines in " + name + " where its record says " +
           std::to_string(expected.lines);
  }
  return hash == expected.hash ? "" : "has " + name + " changed since its record";
}

// Whether the merge reads file f of a chunk taken: chunk 0 left it and so did this chunk.
bool read_piece(const MergePlan& plan, const ChunkRecord& record, std::size_t f) {
  return plan.merged[f] && record.lines[f] >= 0;
}

int check_chunks(const ChunkJob& job, const std::vector<MergedFile>& files, MergePlan& plan) {
  for (long long i = 0; i < job.index.chunks; ++i) {
    ChunkRecord record;
    const std::string why = chunk_refusal(job, files, i, record, plan.merged);
    if (!why.empty()) return refuse(job, i, why);
    if (i == 0) {
      for (long long lines : record.lines) plan.merged.push_back(lines >= 0);
    }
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

// Takes the lock a whole run takes, after the check a whole run makes that
// the target is none of its inputs. 0, or 1 after one line.
int lock_target(Staged& s, const std::vector<std::string>& inputs) {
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
  if (fstat(fd, &st) != 0) {
    std::fprintf(stderr, "arbo-chunks: cannot merge: cannot open %s: %s\n", s.target.c_str(), std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(st.st_mode)) return 0;  // a device is written as it is, unlocked
  if (check_not_input(s.target, st, inputs) != 0) return 1;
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

// Copies a piece into `out`, counting and checksumming it on the way (and
// the whole file in `whole`): each chunk file is read once. 0, 1 after a
// refusal, 2 on a write failure.
int append_piece(const ChunkJob& job, std::FILE* out, const Piece& piece, ContentSummary& whole) {
  std::FILE* in = std::fopen(piece.path.c_str(), "rb");
  if (in == nullptr) return refuse(job, piece.chunk, "wrote no " + base_name(piece.path));
  ContentSummary of;
  std::vector<char> block(1 << 16);
  std::size_t got;
  int status = 0;
  while (status == 0 && (got = std::fread(block.data(), 1, block.size(), in)) > 0) {
    of.add(block.data(), got);
    whole.add(block.data(), got);
    if (std::fwrite(block.data(), 1, got, out) != got) status = 2;
    if (merge_signal.load() != 0) status = 2;
  }
  if (std::ferror(in) != 0 && status == 0) status = refuse(job, piece.chunk, "cannot be read: " + piece.path);
  std::fclose(in);
  if (status != 0) return status;
  const std::string why = piece_refusal(base_name(piece.path), of.lines, hash_hex(of.hash.value()), piece.expected);
  return why.empty() ? 0 : refuse(job, piece.chunk, why);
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
int stage(const ChunkJob& job, Staged& s, const std::vector<Piece>& pieces, ContentSummary& whole) {
  if (begin_staging(s) != 0) return 1;
  int status = 0;
  for (const Piece& piece : pieces) {
    if (status == 0) status = append_piece(job, s.replacement.file, piece, whole);
  }
  return end_staging(s, status);
}

// The region totals of the whole run: the exact sums of every chunk's, or
// nothing when the run stopped (as a whole run writes them only at its end).
int stage_regions(const ChunkJob& job, Staged& s, const MergePlan& plan, std::size_t o, ContentSummary& whole) {
  RegionTotals sum;
  for (long long i = 0; i < plan.taken && !plan.stopped; ++i) {
    const Piece piece{i, in_chunk(chunk_dir(job, i), job.paths.outputs[o]),
                      recorded(plan.records[static_cast<std::size_t>(i)], o)};
    const FileSummary now = summarize_file(piece.path);
    if (now.lines < 0) return refuse(job, i, "wrote no " + base_name(piece.path));
    if (now.lines != piece.expected.lines || now.hash != piece.expected.hash) {
      return refuse(job, i, "has " + base_name(piece.path) + " changed since its record");
    }
    std::FILE* in = std::fopen(piece.path.c_str(), "r");
    RegionTotals part;
    const bool read = in != nullptr && read_exact_region_totals(in, part);
    if (in != nullptr) std::fclose(in);
    if (!read || !add_region_totals(sum, part)) {
      return refuse(job, i, "has region totals that do not fit the others in " + piece.path);
    }
  }
  if (begin_staging(s) != 0) return 1;
  if (!plan.stopped) write_region_totals(s.replacement.file, sum, false);
  if (end_staging(s, 0) != 0) return 1;
  // Its lines and checksum for the merge record, read back from the few lines written.
  if (summarize_content(s.replacement.temporary, whole) != 0) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", s.target.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

std::vector<Piece> file_pieces(const ChunkJob& job, const MergedFile& file, const MergePlan& plan, std::size_t f) {
  std::vector<Piece> pieces;
  for (long long i = 0; i < plan.taken; ++i) {
    const ChunkRecord& record = plan.records[static_cast<std::size_t>(i)];
    if (read_piece(plan, record, f)) pieces.push_back({i, chunk_dir(job, i) + "/" + file.piece, recorded(record, f)});
  }
  return pieces;
}

// Test hook: with ARBO_TEST_MERGE_PAUSE set to "rename PATH" (after the
// first target is renamed into place, inside the window a SIGKILL can hit) or
// "remove PATH" (after the first chunk's outputs are removed), the merge
// creates the file PATH there and waits, up to a minute or until a signal
// reaches it, so that a test can interrupt it at that point.
void pause_at(const char* point) {
  const char* value = std::getenv("ARBO_TEST_MERGE_PAUSE");
  const std::size_t n = std::strlen(point);
  if (value == nullptr || std::strncmp(value, point, n) != 0 || value[n] != ' ') return;
  std::FILE* file = std::fopen(value + n + 1, "w");
  if (file != nullptr) std::fclose(file);
  for (int i = 0; i < 600 && merge_signal.load() == 0; ++i) usleep(100000);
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
    } else if (&s == &staged.front()) {
      pause_at("rename");
    }
  }
  release_interrupts(before);
  return failed;
}

// Writes every merged file and puts them in place; fills the merge record's
// targets. 0, or 1 after a message.
int write_merged(const ChunkJob& job, const std::vector<MergedFile>& files, const MergePlan& plan,
                 MergeRecord& done) {
  std::vector<Staged> staged;
  std::vector<std::size_t> of_file;  // staged[k] is files[of_file[k]]
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!plan.merged[f]) continue;
    staged.push_back({files[f].target, through_links(files[f].target), {}, -1, false});
    of_file.push_back(f);
  }
  for (Staged& s : staged) {
    if (lock_target(s, run_inputs(job.paths)) != 0) {
      release(staged, false);
      return 1;
    }
  }
  for (const Staged& s : staged) remove_stale(s);
  int failed = 0;
  std::vector<ContentSummary> wholes(staged.size());
  for (std::size_t k = 0; k < staged.size() && failed == 0; ++k) {
    const std::size_t f = of_file[k];
    if (!files[f].log && static_cast<int>(f) == job.paths.regions) failed = stage_regions(job, staged[k], plan, f, wholes[k]);
    else failed = stage(job, staged[k], file_pieces(job, files[f], plan, f), wholes[k]);
  }
  if (failed == 0) failed = replace_all(staged);
  for (std::size_t k = 0; k < staged.size() && failed == 0; ++k) {
    FileStamp stamp;
    stat_stamp(staged[k].file, stamp);
    stamp.summary = {wholes[k].lines, hash_hex(wholes[k].hash.value())};
    done.targets.push_back(staged[k].target);
    done.stamps.push_back(stamp);
  }
  release(staged, failed == 0);
  return failed;
}

// The chunk outputs are now in the targets; the records and logs stay. A
// signal stops the removal between chunks: 0, or the signal.
int remove_chunk_outputs(const ChunkJob& job, const std::vector<MergedFile>& files, long long taken) {
  std::error_code error;
  for (long long i = 0; i < taken; ++i) {
    if (merge_signal.load() != 0) return merge_signal.load();
    for (const MergedFile& f : files) {
      if (!f.log) fs::remove(chunk_dir(job, i) + "/" + f.piece, error);
    }
    if (i == 0) pause_at("remove");
  }
  return merge_signal.load();
}

// Whether the run is merged already: a merge record made on the current
// inputs whose every target still holds what the merge put there, and the
// records of the chunks it took still there (a chunk whose record went is
// being done again).
bool already_merged(const ChunkJob& job, MergeRecord& done) {
  if (read_merge_record(chunk_set_dir(job), done) != 0 || done.identity != job.identity || done.targets.empty() ||
      done.taken < 1 || done.taken > job.index.chunks) {
    return false;
  }
  for (std::size_t k = 0; k < done.targets.size(); ++k) {
    if (!file_unchanged(through_links(done.targets[k]), done.stamps[k])) return false;
  }
  const std::vector<MergedFile> files = merged_files(job);
  std::vector<bool> merged;
  for (long long i = 0; i < done.taken; ++i) {
    ChunkRecord record;
    if (!chunk_refusal(job, files, i, record, merged).empty()) return false;
    if (i == 0) {
      for (long long lines : record.lines) merged.push_back(lines >= 0);
    }
    if ((record.status != 0) != (i == done.taken - 1 && done.status != 0)) return false;
  }
  return true;
}

// The whole run's record from the chunks' own: chunk 0's, with the cells
// summed over the chunks, the status and message of the last, its start and
// the chunks' seconds added up. 0 also when a chunk has no record (one line
// says so), 1 when the record cannot be written.
int write_merged_record(const ChunkJob& job, const MergePlan& plan) {
  RecordFields merged;
  CellTally total;
  double seconds = 0;
  for (long long i = 0; i < plan.taken; ++i) {
    const std::string path = chunk_run_record_path(chunk_dir(job, i));
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::string text;
    if (in != nullptr) {
      char block[4096];
      std::size_t got;
      while ((got = std::fread(block, 1, sizeof block, in)) > 0) text.append(block, got);
      std::fclose(in);
    }
    RecordFields fields;
    CellTally cells;
    const std::string* cells_text = nullptr;
    const std::string* count = nullptr;
    if (!parse_record(text, fields) || (cells_text = record_field(fields, "cells")) == nullptr ||
        !parse_cells_json(*cells_text, cells) || (count = record_field(fields, "cell_count")) == nullptr) {
      // Chunks run before their records were kept: the merge itself stands.
      std::fprintf(stderr, "arbo-chunks: no run record written: chunk %lld has none in %s\n", i, path.c_str());
      return 0;
    }
    total.cells += std::atoll(count->c_str());
    total.missing_data += cells.missing_data;
    total.low_population += cells.low_population;
    total.unsuitable += cells.unsuitable;
    total.suitable += cells.suitable;
    total.with_season += cells.with_season;
    if (const std::string* s = record_field(fields, "seconds")) seconds += std::atof(s->c_str());
    if (i == 0) {
      merged = fields;
    } else {
      for (const char* key : {"status", "message"}) {
        if (const std::string* value = record_field(fields, key)) set_record_field(merged, key, *value);
      }
    }
  }
  set_record_field(merged, "cell_count", std::to_string(total.cells));
  set_record_field(merged, "cells", cells_json(total, job.kind));
  set_record_field(merged, "seconds", seconds_json(seconds));
  return replace_file_whole(merged_run_record_path(job), render_record(merged));
}

}  // namespace

bool chunk_is_done(const ChunkJob& job, long long index, ChunkRecord& record) {
  return chunk_refusal(job, merged_files(job), index, record, {}).empty();
}

bool merged_already(const ChunkJob& job) {
  MergeRecord done;
  return already_merged(job, done);
}

int merge_chunks(const ChunkJob& given, bool keep_chunks) {
  ChunkJob job = given;
  if (open_chunk_run(job, IndexCheck::all) != 0) return 1;
  const std::vector<MergedFile> files = merged_files(job);
  MergeRecord done;
  const bool noop = already_merged(job, done);
  if (check_regions_file(job) != 0) return 1;
  MergePlan plan;
  if (!noop && check_chunks(job, files, plan) != 0) return 1;
  struct sigaction act {}, old[std::size(interrupt_signal_numbers)];
  act.sa_handler = on_merge_signal;
  sigemptyset(&act.sa_mask);
  for (std::size_t i = 0; i < std::size(old); ++i) sigaction(interrupt_signal_numbers[i], &act, &old[i]);
  int failed = 0;
  if (!noop) {
    done = MergeRecord{job.identity, plan.stopped ? 1 : 0, plan.taken, {}, {}};
    failed = write_merged(job, files, plan, done);
    // The targets are in place: a record that cannot be written only costs the next merge its shortcut.
    if (failed == 0 && merge_signal.load() == 0) failed = write_merge_record(chunk_set_dir(job), done);
  }
  int removal = 0;
  if (failed == 0 && merge_signal.load() == 0 && !keep_chunks) removal = remove_chunk_outputs(job, files, done.taken);
  for (std::size_t i = 0; i < std::size(old); ++i) sigaction(interrupt_signal_numbers[i], &old[i], nullptr);
  if (removal != 0) {
    std::fprintf(stderr,
                 "arbo-chunks: merge interrupted by signal %d while removing the chunk outputs: the merged files "
                 "are in place; the same merge again removes the rest\n",
                 removal);
    return 128 + removal;
  }
  if (merge_signal.load() != 0) {
    std::fprintf(stderr, "arbo-chunks: merge interrupted by signal %d%s\n", merge_signal.load(),
                 failed != 0 ? ": nothing replaced" : " after the targets were replaced");
    return 128 + merge_signal.load();
  }
  if (failed != 0) return 1;
  const int recorded = noop ? 0 : write_merged_record(job, plan);
  if (done.status != 0) {
    const long long last = done.taken - 1;
    std::fprintf(stderr, "arbo-chunks: the run stopped in chunk %lld (cells %lld to %lld): see the end of %s\n", last,
                 chunk_first(job, last), chunk_last(job, last), merged_log_path(job).c_str());
  }
  return done.status != 0 || recorded != 0 ? 1 : 0;
}

std::vector<long long> chunks_to_run(const ChunkJob& job) {
  std::vector<long long> left;
  if (merged_already(job)) return left;
  const std::vector<MergedFile> files = merged_files(job);
  MergePlan plan;
  for (long long i = 0; i < job.index.chunks; ++i) {
    ChunkRecord record;
    std::string why = chunk_refusal(job, files, i, record, plan.merged);
    if (i == 0 && why.empty()) {
      for (long long lines : record.lines) plan.merged.push_back(lines >= 0);
    }
    for (std::size_t f = 0; f < files.size() && why.empty(); ++f) {
      if (!(plan.merged.empty() ? record.lines[f] >= 0 : read_piece(plan, record, f))) continue;
      const FileSummary now = summarize_file(chunk_dir(job, i) + "/" + files[f].piece);
      why = now.lines < 0 ? "wrote no " + base_name(files[f].piece)
                          : piece_refusal(base_name(files[f].piece), now.lines, now.hash, recorded(record, f));
    }
    if (!why.empty()) {
      left.push_back(i);
    } else if (record.status != 0) {
      break;  // the whole run stops in this chunk: later ones are never needed
    }
  }
  return left;
}

int print_missing_chunks(const ChunkJob& given) {
  ChunkJob job = given;
  if (open_chunk_run(job, IndexCheck::all) != 0) return 1;
  for (long long i : chunks_to_run(job)) std::printf("%lld\n", i);
  return 0;
}
