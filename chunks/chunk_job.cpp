// The tool reads the same options as the programs, with the programs' own
// checks, so a chunk and a whole run agree on every path.
#include "chunks/chunk_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cell_record.h"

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

std::string file_stamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(static_cast<long long>(st.st_size)) + " " +
         std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
         std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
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
  if (read_run_options(static_cast<int>(storage.size()), argv.data(), job.kind, job.options) != 0) return 1;
  job.paths = build_run_paths(job.options, job.kind);
  return check_path_lengths(job.paths);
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

long long area_cell_count(const RunPaths& paths) {
  AreaFiles files;
  files.covariate_path = paths.covariates;
  files.temperature_path = paths.temperatures;
  files.covariates = std::fopen(paths.covariates.c_str(), "r");
  files.temperatures = files.covariates == nullptr ? nullptr : std::fopen(paths.temperatures.c_str(), "r");
  if (files.temperatures == nullptr) {
    const std::string& failed = files.covariates == nullptr ? paths.covariates : paths.temperatures;
    std::fprintf(stderr, "arbo-chunks: cannot read %s: %s\n", failed.c_str(), std::strerror(errno));
    if (files.covariates != nullptr) std::fclose(files.covariates);
    return -1;
  }
  CellRecord record;
  long long cells = 0;
  ReadStatus read;
  Diagnostics unused;  // the run itself reports a failed read
  while ((read = read_cell(files, record, unused)) == ReadStatus::cell) ++cells;
  // A cell that cannot be read stops the whole run there: its chunk belongs to the run.
  if (read == ReadStatus::failed) ++cells;
  free_line(files.covariate_line);
  free_line(files.temperature_line);
  std::fclose(files.covariates);
  std::fclose(files.temperatures);
  return cells;
}

long long chunk_count(long long cells, long long size) { return cells <= size ? 1 : (cells + size - 1) / size; }

std::string chunk_identity(const ChunkJob& job, long long index) {
  const RunOptions& o = job.options;
  std::string id;
  id += "program=" + std::string(program_word(job.kind)) + "\n";
  id += "area=" + escaped(o.area) + "\n";
  id += "continent=" + std::string(continent_word(o.continent)) + "\n";
  id += "species=" + std::string(species_word(o.species)) + "\n";
  id += "disease=" + std::string(disease_word(o.disease)) + "\n";
  id += "GSL_RNG_TYPE=" + environment_value("GSL_RNG_TYPE") + "\n";
  id += "GSL_RNG_SEED=" + environment_value("GSL_RNG_SEED") + "\n";
  id += "table=" + file_stamp(job.paths.table) + "\n";
  id += "covariates=" + file_stamp(job.paths.covariates) + "\n";
  id += "temperatures=" + file_stamp(job.paths.temperatures) + "\n";
  id += "size=" + std::to_string(job.size) + "\n";
  id += "chunk=" + std::to_string(index) + "\n";
  return id;
}
