// The range reaches the program through ARBO_FIRST_CELL and ARBO_CELL_COUNT:
// its command line is the same as for a whole run.
#include "chunks/chunk_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chunks/chunk_record.h"

namespace fs = std::filesystem;

namespace {

int lay_out_tree(const ChunkJob& job, const std::string& dir) {
  std::error_code error;
  fs::remove(record_path(dir), error);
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

// Only returns on failure, in the child.
void exec_program(const ChunkJob& job, const std::string& program, const std::string& dir, long long first) {
  const int log = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (log < 0 || chdir((dir + "/run").c_str()) != 0) return;
  const std::string first_cell = std::to_string(first), count = std::to_string(job.size);
  setenv("ARBO_FIRST_CELL", first_cell.c_str(), 1);
  setenv("ARBO_CELL_COUNT", count.c_str(), 1);
  std::vector<std::string> storage{job.program};
  storage.insert(storage.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (dup2(log, 2) < 0) return;
  close(log);
  execvp(program.c_str(), argv.data());
}

}  // namespace

int run_chunk(const ChunkJob& job, long long index) {
  const std::string dir = chunk_dir(job, index);
  if (lay_out_tree(job, dir) != 0) return 1;
  const ChunkRecord started{chunk_identity(job, index), 0, {}};
  // A program path with a directory was given from the run's own directory;
  // a bare name is looked up on PATH.
  std::error_code error;
  const std::string program =
      job.program.find('/') == std::string::npos ? job.program : fs::absolute(job.program, error).string();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "arbo-chunks: cannot start %s: %s\n", job.program.c_str(), std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    exec_program(job, program, dir, index * job.size);
    _exit(127);
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFSIGNALED(wait_status)) {
    std::fprintf(stderr, "arbo-chunks: chunk %lld: %s ended by signal %d\n", index, job.program.c_str(),
                 WTERMSIG(wait_status));
    return 1;
  }
  const int status = WEXITSTATUS(wait_status);
  if (status != 0 && status != 1) {
    std::fprintf(stderr, "arbo-chunks: chunk %lld: %s ended with status %d (see %s/stderr)\n", index,
                 job.program.c_str(), status, dir.c_str());
    return 1;
  }
  ChunkRecord record = started;
  record.status = status;
  for (const std::string& out : job.paths.outputs) record.lines.push_back(count_lines(in_chunk(dir, out)));
  return write_record(dir, record);
}
