// The range reaches the program through ARBO_FIRST_CELL, ARBO_CELL_COUNT and
// ARBO_CELL_INDEX: its command line is the same as for a whole run.
//
// How a chunk ended decides whether it is recorded. A record says the chunk
// is finished for good: status 0, or status 1 after one of the model's own
// stops, which the same inputs give every time (a NaN deviation, a guard of
// the season scan, a GSL error other than an allocation). Everything else
// belongs to the machine it ran on (out of memory, a read or write failure, a
// signal, a program that cannot be run) and leaves no record, so `missing`
// lists the chunk and every engine's retry runs it again.
#include "chunks/chunk_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chunks/chunk_record.h"
#include "common/run/interrupt.h"
#include "common/text/kept_files.h"

namespace fs = std::filesystem;

namespace {

// The program being waited for, and the first SIGINT, SIGTERM or SIGHUP the
// tool received; the handler passes each such signal on to the program.
std::atomic<pid_t> running_child{0};
std::atomic<int> received{0};

void pass_on(int signal_number) {
  int none = 0;
  received.compare_exchange_strong(none, signal_number);
  const pid_t child = running_child.load();
  if (child > 0) kill(child, signal_number);
}

void install_pass_on() {
  struct sigaction act {};
  act.sa_handler = pass_on;
  sigemptyset(&act.sa_mask);
  for (const int s : interrupt_signal_numbers) sigaction(s, &act, nullptr);
}

// What the chunk's environment says of the extras, with the paths made
// absolute: the program runs in the chunk's own run/ directory.
struct ChunkExtras {
  std::string record;
  std::string regions;
};

int lay_out_tree(const ChunkJob& job, const std::string& dir) {
  std::error_code error;
  fs::remove(record_path(dir), error);
  fs::remove(failure_path(dir), error);
  fs::remove(chunk_run_record_path(dir), error);
  const fs::path inputs = fs::weakly_canonical(fs::absolute("../input_files", error), error);
  const fs::path out_dir = fs::path(in_chunk(dir, job.paths.outputs[0])).parent_path();
  fs::create_directories(dir + "/run", error);
  if (!error) fs::create_directories(out_dir, error);
  if (!error) {
    fs::remove(dir + "/input_files", error);
    fs::create_directory_symlink(inputs, dir + "/input_files", error);
  }
  for (const std::string& out : job.paths.outputs) {
    if (!error) fs::remove(in_chunk(dir, out), error);
  }
  if (error) {
    std::fprintf(stderr, "arbo-chunks: cannot lay out %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  return 0;
}

// Only returns on failure, in the child, with errno set.
void exec_program(const ChunkJob& job, const std::string& program, const std::string& dir, long long first,
                  long long cells, const std::string& index, const ChunkExtras& extras, pid_t tool) {
  // A tool killed outright (SIGKILL) leaves no orphan: the program gets SIGTERM.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != tool) return;
  // Its own process group: a terminal's ^C reaches the tool alone, which
  // passes it on once (a second signal would end the program at once).
  setpgid(0, 0);
  for (const int s : interrupt_signal_numbers) signal(s, SIG_DFL);
  const int log = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, created_file_mode);
  if (log < 0 || chdir((dir + "/run").c_str()) != 0) return;
  const std::string first_cell = std::to_string(first);
  const std::string count = std::to_string(job.balanced ? cells : job.size);
  setenv("ARBO_FIRST_CELL", first_cell.c_str(), 1);
  setenv("ARBO_CELL_COUNT", count.c_str(), 1);
  setenv("ARBO_CELL_INDEX", index.c_str(), 1);
  // Every chunk keeps its run record in its tree, for the merge; its region
  // totals are the exact ones, which the merge sums.
  setenv("ARBO_RUN_RECORD", extras.record.c_str(), 1);
  if (!extras.regions.empty()) {
    setenv("ARBO_REGIONS", extras.regions.c_str(), 1);
    setenv("ARBO_REGIONS_EXACT", "1", 1);
  }
  std::vector<std::string> storage{job.program};
  storage.insert(storage.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (dup2(log, 2) < 0) return;
  execvp(program.c_str(), argv.data());
}

// The last line of the chunk's diagnostics (without its line feed).
std::string last_line(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::string tail(4096, '\0');
  long start = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    start = size > 4096 ? size - 4096 : 0;
  }
  std::fseek(file, start, SEEK_SET);
  tail.resize(std::fread(tail.data(), 1, tail.size(), file));
  std::fclose(file);
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  return tail.substr(tail.rfind('\n') + 1);
}

// The start record `status` reads: where the tool runs and since when.
void write_start(const std::string& dir) {
  char host[256] = "?";
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
  host[sizeof host - 1] = '\0';
  const std::string text = "host=" + std::string(host) + "\npid=" + std::to_string(getpid()) + "\nstarted=" +
                           std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
  replace_text(start_path(dir), text);  // without it only `status` misses the chunk's start
}

// The tool's own line on a chunk that ended without a record, also kept in
// the chunk's tree for `status`. Returns `status`.
int chunk_failed(const std::string& dir, int status, const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "arbo-chunks: %s\n", line);
  replace_text(failure_path(dir), std::string(line) + "\n");
  return status;
}

double seconds_since(const timespec& start) {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec - start.tv_nsec);
}

}  // namespace

std::string start_path(const std::string& chunk_dir) { return chunk_dir + "/started"; }
std::string failure_path(const std::string& chunk_dir) { return chunk_dir + "/failed"; }

bool is_model_stop(const std::string& line) {
  if (line == "error: the standard deviation is negative or NaN" || line == "error: last_day_R0_greater_1 is after day" ||
      line == "error: the estimated length of the epidemic season is higher than 365 days") {
    return true;
  }
  return line.rfind("error: GSL: ", 0) == 0 && line.find("allocat") == std::string::npos;
}

int run_chunk(const ChunkJob& given, long long index) {
  ChunkJob job = given;
  if (open_chunk_run(job, IndexCheck::entry, index) != 0) return 1;
  if (index >= job.index.chunks) {
    std::fprintf(stderr, "arbo-chunks: there is no chunk %lld: the area's %lld cells make %lld chunks of %s\n",
                 index, static_cast<long long>(job.index.cells), static_cast<long long>(job.index.chunks),
                 size_word(job).c_str());
    return 1;
  }
  const std::string dir = chunk_dir(job, index);
  if (check_regions_file(job) != 0) return 1;
  if (lay_out_tree(job, dir) != 0) return 1;
  write_start(dir);
  timespec started {};
  clock_gettime(CLOCK_MONOTONIC, &started);
  std::error_code error;
  // A program path with a directory was given from the run's own directory;
  // a bare name is looked up on PATH.
  const std::string program =
      job.program.find('/') == std::string::npos ? job.program : fs::absolute(job.program, error).string();
  const std::string index_file = fs::absolute(index_path(job), error).string();
  ChunkExtras extras;
  extras.record = fs::absolute(chunk_run_record_path(dir), error).string();
  const std::string regions = run_extras_from_environment().regions;
  if (!regions.empty()) extras.regions = fs::absolute(regions, error).string();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    return chunk_failed(dir, 1, "chunk %lld: cannot start %s: %s", index, job.program.c_str(), std::strerror(errno));
  }
  install_pass_on();
  std::fflush(nullptr);
  const pid_t tool = getpid();
  const pid_t child = fork();
  if (child < 0) {
    return chunk_failed(dir, 1, "chunk %lld: cannot start %s: %s", index, job.program.c_str(), std::strerror(errno));
  }
  if (child == 0) {
    close(report[0]);
    exec_program(job, program, dir, chunk_first(job, index), chunk_last(job, index) - chunk_first(job, index) + 1,
                 index_file, extras, tool);
    const int why = errno;
    (void)!write(report[1], &why, sizeof why);
    _exit(127);
  }
  running_child.store(child);
  setpgid(child, child);
  close(report[1]);
  // A signal that came before the child was known is passed on now.
  if (received.load() != 0) kill(child, received.load());
  int exec_error = 0;
  ssize_t got;
  while ((got = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  running_child.store(0);
  const double seconds = seconds_since(started);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    return chunk_failed(dir, 1, "cannot run %s: %s", job.program.c_str(), std::strerror(exec_error));
  }
  const std::string last = last_line(dir + "/stderr");
  const std::string said = last.empty() ? "no message" : last;
  if (received.load() != 0) {
    return chunk_failed(dir, 128 + received.load(), "chunk %lld interrupted by signal %d: no record, run it again",
                        index, received.load());
  }
  if (WIFSIGNALED(wait_status)) {
    return chunk_failed(dir, 1, "chunk %lld: %s ended by signal %d (%s)", index, job.program.c_str(),
                        WTERMSIG(wait_status), said.c_str());
  }
  const int status = WEXITSTATUS(wait_status);
  if (status != 0 && !(status == 1 && is_model_stop(last))) {
    return chunk_failed(dir, 1, "chunk %lld: %s ended with status %d (%s): no record, run it again", index,
                        job.program.c_str(), status, said.c_str());
  }
  ChunkRecord record{chunk_identity(job, index), status, {}, {}, seconds};
  for (const MergedFile& file : merged_files(job)) {
    const FileSummary summary = summarize_file(dir + "/" + file.piece);
    record.lines.push_back(summary.lines);
    record.hashes.push_back(summary.hash);
  }
  return write_record(dir, record);
}
