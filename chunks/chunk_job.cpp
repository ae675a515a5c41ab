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

#include "common/run/cell_range.h"
#include "common/text/cell_record.h"
#include "common/text/content_hash.h"
#include "common/text/kept_files.h"

namespace {

const char* continent_word(ContinentKind c) { return c == ContinentKind::europe ? "europe" : "americas"; }

bool kind_of_program(const std::string& program, ProgramKind& kind) {
  const std::size_t slash = program.rfind('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  if (name == "brinmoor") kind = ProgramKind::season;
  else if (name == "calverin") kind = ProgramKind::density;
  else return false;
  return true;
}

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
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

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

std::string area_stamp(const FileIdentity& id) { return std::to_string(id.size) + " " + hash_hex(id.hash); }

// Area names become directory names below input_files/, exp/ and chunks/.
bool confined_area(const std::string& area) {
  if (area.empty() || area[0] == '.') return false;
  for (char c : area) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!word) return false;
  }
  return true;
}

int lock_index(const std::string& dir, int& fd) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  fd = open((dir + "/index.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, created_file_mode);
  if (fd < 0) {
    std::fprintf(stderr, "arbo-chunks: cannot write %s/index.lock: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  // Without locks on this file system the tool goes on without one, as the
  // programs do; any other failure is the same to it.
  lock_file(fd, true);
  return 0;
}

}  // namespace

int parse_chunk_job(const std::vector<std::string>& args, std::size_t first, ChunkJob& job) {
  if (args.size() < first + 2) {
    std::fputs("arbo-chunks: expected SIZE PROGRAM OPTIONS...\n", stderr);
    return 1;
  }
  if (!parse_count(args[first], job.size) || job.size < 1) {
    std::fprintf(stderr, "arbo-chunks: the chunk size must be a positive whole number, not '%s'\n",
                 args[first].c_str());
    return 1;
  }
  job.program = args[first + 1];
  if (!kind_of_program(job.program, job.kind)) {
    std::fprintf(stderr, "arbo-chunks: the program must be brinmoor or calverin, not '%s'\n", job.program.c_str());
    return 1;
  }
  job.args.assign(args.begin() + static_cast<long>(first) + 2, args.end());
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

std::string index_path(const ChunkJob& job) { return chunk_set_dir(job) + "/index"; }

int open_chunk_run(ChunkJob& job) {
  RunSettings& s = job.settings;
  s.program = job.kind;
  s.options = job.options;
  s.paths = job.paths;
  std::uint64_t table_size = 0, table_hash = 0;
  const std::string table = table_stamp(job.paths.table, table_size, table_hash);
  int lock = -1;
  if (lock_index(chunk_set_dir(job), lock) != 0) return 1;
  const std::string path = index_path(job);
  int status = 0;
  const bool current = read_index_header(path, job.index) == 0 && index_is_current(job.index, s, job.size) &&
                       job.index.table_size == table_size && job.index.table_hash == table_hash;
  if (!current) {
    // Under the lock no other pass is writing: a temporary is a killed pass's.
    const std::string temporaries = replacement_prefix(path, index_temporary_tag);
    std::error_code error;
    for (std::filesystem::directory_iterator it(chunk_set_dir(job), error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().string().rfind(temporaries, 0) == 0) std::filesystem::remove(it->path(), error);
    }
    // Only a new index needs the table itself (whether it gives any iteration).
    without_stderr([&] { s.table = load_param_table(job.paths.table.c_str()); });
    if (is_without_end(s.table)) {
      close(lock);
      std::fputs("arbo-chunks: error: out of memory\n", stderr);
      return 1;
    }
    job.index.table_size = table_size;
    job.index.table_hash = table_hash;
    status = make_cell_index(s, job.size, path, "arbo-chunks", job.index);
  }
  close(lock);
  if (status != 0) return 1;
  const RunOptions& o = job.options;
  std::string& id = job.identity;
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
  id += "size=" + std::to_string(job.size) + "\n";
  return 0;
}

long long chunk_first(const ChunkJob& job, long long index) { return index * job.size; }

long long chunk_last(const ChunkJob& job, long long index) {
  return std::min(index * job.size + job.size, static_cast<long long>(job.index.cells)) - 1;
}

const char* program_word(ProgramKind kind) { return kind == ProgramKind::season ? "brinmoor" : "calverin"; }

std::string chunk_set_dir(const ChunkJob& job) {
  const RunOptions& o = job.options;
  return std::string("../chunks/") + species_word(o.species) + "/" + o.area + "/" + program_word(job.kind) + "_" +
         disease_word(o.disease) + "_" + continent_word(o.continent) + "_" + std::to_string(job.size);
}

std::string chunk_dir(const ChunkJob& job, long long index) {
  return chunk_set_dir(job) + "/" + std::to_string(index);
}

std::string in_chunk(const std::string& chunk_dir, const std::string& relative) {
  return chunk_dir + "/run/" + relative;
}

std::string merged_log_path(const ChunkJob& job) {
  const RunOptions& o = job.options;
  return std::string("../exp/") + species_word(o.species) + "/" + o.area + "/" + program_word(job.kind) + "_" +
         disease_word(o.disease) + ".log";
}

std::string chunk_identity(const ChunkJob& job, long long index) {
  return job.identity + "chunk=" + std::to_string(index) + "\n";
}
