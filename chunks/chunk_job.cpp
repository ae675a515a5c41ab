// The tool reads the same options as the programs, with the programs' own
// checks, so a chunk and a whole run agree on every path.
#include "chunks/chunk_job.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include <filesystem>

#include "chunks/chunk_record.h"
#include "common/run/cell_range.h"
#include "common/run/progress.h"
#include "common/text/cell_record.h"
#include "common/text/content_hash.h"
#include "common/text/kept_files.h"

namespace {

// Builds a ChunkJob from a command's words and derives from it the paths, cell ranges and identity
// text of a chunked run. parse_chunk_job comes first and is enough for the functions that only
// build paths from the job. open_chunk_run then checks or makes the cell index under a lock and
// fills job.index, job.identity and, for balanced sizes, job.firsts. chunk_first, chunk_last,
// check_regions_file, chunk_identity and stamp_inputs read those fields, so they need an opened
// job.
const char* continent_word(ContinentKind c) { return c == ContinentKind::europe ? "europe" : "americas"; }

// Only the part after the last slash is compared, so /opt/bin/calverin is accepted and a renamed
// program is not. The caller keeps the full word in job.program.
bool kind_of_program(const std::string& program, ProgramKind& kind) {
  const std::size_t slash = program.rfind('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  if (name == "brinmoor") kind = ProgramKind::season;
  else if (name == "calverin") kind = ProgramKind::density;
  else return false;
  return true;
}

// Digits only, and at most 18 of them, so the value cannot overflow a long long. Zero passes here;
// parse_chunk_job refuses it.
bool parse_count(const std::string& text, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// A line of the identity holds user text (the area, the generator's
// variables): line feeds and backslashes are escaped so that it stays one line.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash is escaped too, or a real line feed and a typed backslash followed by n would
    // give the same identity.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The sign in front keeps an unset variable ("-") apart from one set to nothing ("+"), and from
// one set to a dash ("+-").
std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "-" : "+" + escaped(value);
}

// The parameter table is small: its whole content is checked. Size and
// hash stay 0 for a table that cannot be read.
std::string table_stamp(const std::string& path, std::uint64_t& size_out, std::uint64_t& hash_out) {
  size_out = hash_out = 0;
  ContentSummary content;
  // A read failing part way stamps what was read.
  if (summarize_content(path, content) == 1) return "missing";
  size_out = content.bytes;
  hash_out = content.hash.value();
  return std::to_string(content.bytes) + " " + hash_hex(content.hash.value());
}

// The same form as table_stamp, but from the size and hash held in the index, so the area files
// are not read here.
std::string area_stamp(const FileIdentity& id) { return std::to_string(id.size) + " " + hash_hex(id.hash); }

// Area names become directory names below input_files/, exp/ and chunks/.
bool confined_area(const std::string& area) {
  // Refusing a leading dot rules out "." and "..", and the slash is not among the allowed
  // characters, so the name stays a single directory below its parent. A dot further on is
  // allowed.
  if (area.empty() || area[0] == '.') return false;
  for (char c : area) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!word) return false;
  }
  return true;
}

// The area files open for reading, as files: a refusal is made before
// anything is written. 0, or 1 after a message.
int check_area_files(const RunPaths& paths) {
  for (const std::string* path : {&paths.covariates, &paths.temperatures}) {
    const int fd = open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block here
    struct stat st {};
    // errno is taken before close() can change it. A directory opens for reading without an error,
    // so it needs the test of its own.
    int why = fd < 0 || fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (fd >= 0) close(fd);
    if (why != 0) {
      std::fprintf(stderr, "arbo-chunks: cannot read %s: %s\n", path->c_str(), std::strerror(why));
      return 1;
    }
  }
  return 0;
}

// The directories of `dir` that do not exist yet, innermost first.
std::vector<std::string> absent_directories(const std::string& dir) {
  std::vector<std::string> absent;
  std::error_code error;
  // Climbs from dir until a directory exists. With only ../chunks there, ../chunks/S/A gives
  // "../chunks/S/A", then "../chunks/S": the order in which rmdir can remove them.
  for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, error); p = p.parent_path()) {
    absent.push_back(p.string());
  }
  return absent;
}

// The lock is a file of its own because the index file can be removed and made anew, and a lock on
// the old file would not hold for the new one.
std::string lock_path(const ChunkJob& job) { return index_path(job) + ".lock"; }

// Undoes lock_index after a refusal: the lock and the directories it made go.
void unlock_refused(const ChunkJob& job, int fd, const std::vector<std::string>& made) {
  // The lock file goes only when this pass made directories, since rmdir fails on a directory that
  // still holds a file. For the same reason a directory in which another pass has put something
  // stays.
  if (!made.empty()) std::remove(lock_path(job).c_str());
  if (fd >= 0) close(fd);
  for (const std::string& d : made) rmdir(d.c_str());
}

// `made` must be listed before this call, which creates those directories. On success the caller
// owns fd and gives up the lock by closing it.
int lock_index(const ChunkJob& job, int& fd, const std::vector<std::string>& made) {
  std::error_code error;
  // The error is not looked at: if the directory is still not there, the open below fails and
  // reports why.
  std::filesystem::create_directories(index_dir(job), error);
  fd = open(lock_path(job).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, created_file_mode);
  if (fd < 0) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s: %s\n", lock_path(job).c_str(), std::strerror(errno));
    unlock_refused(job, fd, made);
    return 1;
  }
  // Without locks on this file system the tool goes on without one, as the
  // programs do; any other failure is the same to it.
  lock_file(fd, true);
  return 0;
}

// A damaged index is made again: a chunk must never seek by a wrong entry.
bool index_damaged(const std::string& path, const ChunkJob& job, IndexCheck check, long long chunk) {
  std::string why;
  int status = 0;
  // Checks all entries, or just the one for `chunk`. Any other mode, or a chunk past the last one,
  // checks nothing and counts as undamaged.
  if (check == IndexCheck::all) {
    status = check_index_entries(path, job.index, job.paths.covariates, job.paths.temperatures, why);
  } else if (check == IndexCheck::entry && chunk < job.index.chunks) {
    const int cov = open(job.paths.covariates.c_str(), O_RDONLY | O_CLOEXEC);
    const int tmp = open(job.paths.temperatures.c_str(), O_RDONLY | O_CLOEXEC);
    IndexEntry entry;
    // An area file that does not open counts as damage with `why` left empty, so the message falls
    // back to "it cannot be read".
    status = cov < 0 || tmp < 0 ? 2 : read_checked_entry(path, job.index, chunk, cov, tmp, entry, why);
    if (cov >= 0) close(cov);
    if (tmp >= 0) close(tmp);
  }
  if (status == 0) return false;
  std::fprintf(stderr, "arbo-chunks: the chunk index %s is damaged (%s): making it again\n", path.c_str(),
               why.empty() ? "it cannot be read" : why.c_str());
  return true;
}

}  // namespace

// Reads SIZE at args[first], then PROGRAM, then the program's options. Returns 0, or 1 on a
// refusal, when the job may be partly filled and must not be used. Nothing is written to disk
// here.
int parse_chunk_job(const std::vector<std::string>& args, std::size_t first, ChunkJob& job) {
  if (args.size() < first + 2) {
    std::fputs("arbo-chunks: expected SIZE PROGRAM OPTIONS...\n", stderr);
    return 1;
  }
  std::string size = args[first];
  // "500s" gives size 500 with balanced set. A lone "s" leaves an empty text, which parse_count
  // refuses.
  job.balanced = !size.empty() && size.back() == 's';
  if (job.balanced) size.pop_back();
  if (!parse_count(size, job.size) || job.size < 1) {
    std::fprintf(stderr,
                 "arbo-chunks: the chunk size must be a positive whole number, or one followed by 's', not '%s'\n",
                 args[first].c_str());
    return 1;
  }
  job.program = args[first + 1];
  if (!kind_of_program(job.program, job.kind)) {
    std::fprintf(stderr, "arbo-chunks: the program must be brinmoor or calverin, not '%s'\n", job.program.c_str());
    return 1;
  }
  job.args.assign(args.begin() + static_cast<long>(first) + 2, args.end());
  // The words are laid out as a main() would get them: the program first, a null pointer last and
  // not counted. storage must be complete before the pointers are taken, because a growing vector
  // moves its strings.
  std::vector<std::string> storage{job.program};
  storage.insert(storage.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (settings_from_words(static_cast<int>(storage.size()), argv.data(), job.kind, job.settings) != 0) return 1;
  job.options = job.settings.options;
  job.paths = job.settings.paths;
  if (!confined_area(job.options.area)) {
    std::fprintf(stderr,
                 "arbo-chunks: area name '%s' may hold only letters, digits, '_', '-' and '.' "
                 "(it becomes part of file names)\n",
                 job.options.area.c_str());
    return 1;
  }
  return check_path_lengths(job.paths);
}

std::string index_dir(const ChunkJob& job) {
  return std::string("../chunks/") + species_word(job.options.species) + "/" + job.options.area;
}

// For example brinmoor_500s.index. Disease and continent are not in the name, so runs that differ
// only in these look for the same file, and open_chunk_run decides whether it fits.
std::string index_path(const ChunkJob& job) {
  return index_dir(job) + "/" + program_word(job.kind) + "_" + size_word(job) + ".index";
}

// Written from the parsed number, so "0500" and "500" name the same files, while "500" and "500s"
// stay apart.
std::string size_word(const ChunkJob& job) { return std::to_string(job.size) + (job.balanced ? "s" : ""); }

// Returns 0 with the job ready, 1 on a failure, or 2 without a message when `check` is never_make
// and no current index exists. The input checks come before the first directory is made, and a
// refusal under the lock undoes what this pass created.
int open_chunk_run(ChunkJob& job, IndexCheck check, long long chunk) {
  RunSettings& s = job.settings;
  s.program = job.kind;
  s.options = job.options;
  s.paths = job.paths;
  std::uint64_t table_size = 0, table_hash = 0;
  const std::string table = table_stamp(job.paths.table, table_size, table_hash);
  if (check_area_files(job.paths) != 0) return 1;
  // Has to come before lock_index: once the directories exist, nothing tells which of them this
  // pass made.
  const std::vector<std::string> made = absent_directories(index_dir(job));
  int lock = -1;
  if (lock_index(job, lock, made) != 0) return 1;
  const std::string path = index_path(job);
  int status = 0;
  const int header = read_index_header(path, job.index);
  // Past this block a never_make call has a matching index, and index_damaged checks nothing in
  // that mode, so the index is not made below.
  if (check == IndexCheck::never_make) {
    const bool current = header == 0 && index_is_current(job.index, s, job.size, job.balanced) &&
                         job.index.table_size == table_size && job.index.table_hash == table_hash;
    if (!current) {
      unlock_refused(job, lock, made);
      return 2;
    }
  }
  if (header == 2) {
    std::fprintf(stderr, "arbo-chunks: the chunk index %s cannot be read (damaged, or of another version): making it again\n",
                 path.c_str());
  }
  // index_damaged stands last so that entries are read only when the header already fits this run.
  // A changed parameter table alone is enough to make the index again.
  const bool current = header == 0 && index_is_current(job.index, s, job.size, job.balanced) &&
                       job.index.table_size == table_size && job.index.table_hash == table_hash &&
                       !index_damaged(path, job, check, chunk);
  if (!current) {
    // Under the lock no other pass is writing: a temporary is a killed pass's.
    const std::string temporaries =
        std::filesystem::path(replacement_prefix(path, index_temporary_tag)).filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator it(index_dir(job), error), end; !error && it != end;
         it.increment(error)) {
      // rfind from position 0 matches only at the start of the name, so the lock and other indexes
      // in this directory are kept.
      if (it->path().filename().string().rfind(temporaries, 0) == 0) std::filesystem::remove(it->path(), error);
    }
    // Only a new index needs the table itself (whether it gives any iteration).
    without_stderr([&] { s.table = load_param_table(job.paths.table.c_str()); });
    if (is_without_end(s.table)) {
      unlock_refused(job, lock, made);
      std::fputs("arbo-chunks: error: out of memory\n", stderr);
      return 1;
    }
    // Set before make_cell_index, which is given job.index; these are the two fields the test
    // above compares with the table.
    job.index.table_size = table_size;
    job.index.table_hash = table_hash;
    status = make_cell_index(s, job.size, job.balanced, path, "arbo-chunks", job.index);
  }
  if (status != 0) {
    unlock_refused(job, lock, made);
    return 1;
  }
  // Closing the descriptor gives up the lock; the lock file itself stays for the next pass.
  close(lock);
  const RunOptions& o = job.options;
  std::string& id = job.identity;
  // Plain assignment starts the text afresh, so opening a job twice does not double it.
  // stamp_inputs compares the text byte for byte, so a change in the order or spelling of these
  // lines makes an existing inputs file count as changed. The program's path is not part of it,
  // only its word.
  id = "program=" + std::string(program_word(job.kind)) + "\n";
  id += "area=" + escaped(o.area) + "\n";
  id += "continent=" + std::string(continent_word(o.continent)) + "\n";
  id += "species=" + std::string(species_word(o.species)) + "\n";
  id += "disease=" + std::string(disease_word(o.disease)) + "\n";
  id += "GSL_RNG_TYPE=" + environment_value("GSL_RNG_TYPE") + "\n";
  id += "GSL_RNG_SEED=" + environment_value("GSL_RNG_SEED") + "\n";
  id += "table=" + table + "\n";
  id += "covariates=" + area_stamp(job.index.covariates) + "\n";
  id += "temperatures=" + area_stamp(job.index.temperatures) + "\n";
  id += "size=" + size_word(job) + "\n";
  // The extras change what a chunk writes: a chunk run without them is not this run's.
  const RunExtras extras = run_extras_from_environment();
  if (job.paths.distributions >= 0) id += "distributions=1\n";
  if (job.paths.regions >= 0) {
    std::uint64_t size = 0, hash = 0;
    // The content is stamped, not the path: a regions file moved elsewhere unchanged keeps the
    // identity, an edited one does not. The size and hash outputs are not needed here.
    id += "regions=" + table_stamp(extras.regions, size, hash) + "\n";
  }
  // Only balanced chunks need their first cells read from the index; for plain sizes chunk_first
  // works them out by multiplying.
  if (job.balanced && read_entry_firsts(path, job.index, job.firsts) != 0) {
    std::fprintf(stderr, "arbo-chunks: cannot read %s\n", path.c_str());
    return 1;
  }
  return 0;
}

std::string chunk_run_record_path(const std::string& chunk_dir) { return chunk_dir + "/run.json"; }

// A record path given in the environment wins over the default name below ../exp/.
std::string merged_run_record_path(const ChunkJob& job) {
  const std::string given = run_extras_from_environment().record;
  if (!given.empty()) return given;
  const RunOptions& o = job.options;
  return std::string("../exp/") + species_word(o.species) + "/" + o.area + "/" + program_word(job.kind) + "_" +
         disease_word(o.disease) + "_" + continent_word(o.continent) + ".run.json";
}

// Needs an opened job, since the line count is held against job.index.cells: one line for each
// cell. Without a regions output there is nothing to check.
int check_regions_file(const ChunkJob& job) {
  if (job.paths.regions < 0) return 0;
  const std::string path = run_extras_from_environment().regions;
  const long long lines = count_lines(path);
  if (lines < 0) {
    std::fprintf(stderr, "arbo-chunks: cannot read the regions file %s\n", path.c_str());
    return 1;
  }
  if (lines != job.index.cells) {
    std::fprintf(stderr, "arbo-chunks: regions file %s has %lld lines for the area's %lld cells\n", path.c_str(),
                 lines, static_cast<long long>(job.index.cells));
    return 1;
  }
  return 0;
}

// Cells count from 0: with size 100, chunk 2 starts at cell 200. A balanced chunk is looked up in
// job.firsts, and an index past its end gives the number of cells.
long long chunk_first(const ChunkJob& job, long long index) {
  if (!job.balanced) return index * job.size;
  return index < static_cast<long long>(job.firsts.size()) ? job.firsts[static_cast<std::size_t>(index)]
                                                            : static_cast<long long>(job.index.cells);
}

// The last cell is included in the chunk. A balanced chunk ends just before the next one starts,
// and the final one at the area's last cell.
long long chunk_last(const ChunkJob& job, long long index) {
  if (job.balanced) return (index + 1 < job.index.chunks ? chunk_first(job, index + 1) : job.index.cells) - 1;
  // The final chunk may be short: for 250 cells and size 100, chunk 2 ends at min(300, 250) - 1 =
  // 249.
  return std::min(index * job.size + job.size, static_cast<long long>(job.index.cells)) - 1;
}

const char* program_word(ProgramKind kind) { return kind == ProgramKind::season ? "brinmoor" : "calverin"; }

// Disease, continent and size are all in the name, so runs that differ in one of them keep their
// chunks apart.
std::string chunk_set_dir(const ChunkJob& job) {
  const RunOptions& o = job.options;
  return std::string("../chunks/") + species_word(o.species) + "/" + o.area + "/" + program_word(job.kind) + "_" +
         disease_word(o.disease) + "_" + continent_word(o.continent) + "_" + size_word(job);
}

std::string chunk_dir(const ChunkJob& job, long long index) {
  return chunk_set_dir(job) + "/" + std::to_string(index);
}

// A path given relative to run/, such as ../exp/X, becomes CHUNK/run/../exp/X and so lands in the
// chunk's own exp/.
std::string in_chunk(const std::string& chunk_dir, const std::string& relative) {
  return chunk_dir + "/run/" + relative;
}

std::string merged_log_path(const ChunkJob& job) {
  const RunOptions& o = job.options;
  return std::string("../exp/") + species_word(o.species) + "/" + o.area + "/" + program_word(job.kind) + "_" +
         disease_word(o.disease) + ".log";
}

// Pairs each file's place below a chunk directory with its merged place as seen from run/. The
// outputs keep the order of paths.outputs; the stderr log comes last and alone has the flag set.
std::vector<MergedFile> merged_files(const ChunkJob& job) {
  std::vector<MergedFile> files;
  for (const std::string& out : job.paths.outputs) files.push_back({"run/" + out, out, false});
  files.push_back({"stderr", merged_log_path(job), true});
  return files;
}

// The added line keeps the chunks of one run apart. The job must be opened first, or the identity
// before it is empty.
std::string chunk_identity(const ChunkJob& job, long long index) {
  return job.identity + "chunk=" + std::to_string(index) + "\n";
}

std::string inputs_stamp_path(const ChunkJob& job) { return chunk_set_dir(job) + "/inputs"; }

int stamp_inputs(const ChunkJob& job) {
  const std::string path = inputs_stamp_path(job);
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in != nullptr) {
    // One byte more than the identity is asked for, so a longer file that merely begins with the
    // same text compares as different.
    std::string now(job.identity.size() + 1, '\0');
    now.resize(std::fread(now.data(), 1, now.size(), in));
    std::fclose(in);
    // An unchanged file is not written again, so its modification time moves only when the inputs
    // do.
    if (now == job.identity) return 0;
  }
  std::error_code error;
  std::filesystem::create_directories(chunk_set_dir(job), error);
  return replace_text(path, job.identity);
}
