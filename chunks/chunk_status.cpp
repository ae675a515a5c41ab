// The status view reads what the tool leaves in each chunk's directory (the
// completion record, the start record, the failure line) and the merge
// record; it changes nothing and makes no index.
#include "chunks/chunk_status.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chunks/chunk_merge.h"
#include "chunks/chunk_record.h"
#include "chunks/chunk_run.h"

namespace fs = std::filesystem;

namespace {

// What read_start takes from a chunk's start record; a pid still 0 means that none was read.
struct StartRecord {
  std::string host;
  long long pid = 0, started = 0;
};

// Takes the lines in whatever order they stand and skips unknown ones; when a key is repeated, its
// last line counts.
bool read_start(const std::string& dir, StartRecord& start) {
  std::ifstream in(start_path(dir));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("host=", 0) == 0) start.host = line.substr(5);
    else if (line.rfind("pid=", 0) == 0) start.pid = std::atoll(line.c_str() + 4);
    else if (line.rfind("started=", 0) == 0) start.started = std::atoll(line.c_str() + 8);
  }
  // A pid of 0 or below would make kill in gone_here address process groups, so such a record
  // counts as no start at all.
  return start.pid > 0;
}

// Empty when the file cannot be opened or holds nothing.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string this_host() {
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) return "";
  // gethostname need not terminate a name it had to cut short.
  host[sizeof host - 1] = '\0';
  return host;
}

// A tool process on this host that is gone left its chunk without a record.
bool gone_here(const StartRecord& start, const std::string& host) {
  // Signal 0 sends nothing and only checks that the process exists. Any error but ESRCH, such as
  // EPERM for another user's process, does not prove it gone. A pid means nothing on another host,
  // so chunks started elsewhere stay "running".
  return start.host == host && kill(static_cast<pid_t>(start.pid), 0) != 0 && errno == ESRCH;
}

// Counts over the chunks looked at, which end with the one the model stops in: done, running,
// failed and missing add up to needed.
struct Tally {
  long long done = 0, running = 0, failed = 0, missing = 0, needed = 0;
  long long cells_done = 0, cells_needed = 0;
  // Only chunks whose record holds a time enter these two, so that untimed ones do not distort the
  // rate.
  double timed_seconds = 0;
  long long timed_cells = 0;
  long long stopped_in = -1;
  std::vector<std::string> lines;  // per failed or running chunk
};

std::string chunk_name(const ChunkJob& job, long long i) {
  return "chunk " + std::to_string(i) + " (cells " + std::to_string(chunk_first(job, i)) + " to " +
         std::to_string(chunk_last(job, i)) + ")";
}

// Puts the chunk under exactly one heading. A completion record outranks everything else, then a
// failure line, then the start record.
void tally_chunk(const ChunkJob& job, long long i, const std::string& host, Tally& t) {
  const std::string dir = chunk_dir(job, i);
  // Both ends are inclusive: cells 200 to 299 are 100 cells.
  const long long cells = chunk_last(job, i) - chunk_first(job, i) + 1;
  ++t.needed;
  t.cells_needed += cells;
  ChunkRecord record;
  if (chunk_is_done(job, i, record)) {
    ++t.done;
    t.cells_done += cells;
    if (record.seconds >= 0) {
      t.timed_seconds += record.seconds;
      t.timed_cells += cells;
    }
    // A stop of the model still counts as done, but it ends the loop in print_run_status, as the
    // run needs no later chunk.
    if (record.status != 0) t.stopped_in = i;
    return;
  }
  StartRecord start;
  const bool started = read_start(dir, start);
  std::error_code error;
  if (fs::exists(failure_path(dir), error)) {
    ++t.failed;
    // The line names the chunk already.
    std::string why = first_line(failure_path(dir));
    // With the colon and space, chunk 1 does not match a line that starts with "chunk 12: ".
    const std::string own = "chunk " + std::to_string(i) + ": ";
    if (why.rfind(own, 0) == 0) why = why.substr(own.size());
    t.lines.push_back("  " + chunk_name(job, i) + " failed: " + why);
  } else if (started && gone_here(start, host)) {
    ++t.failed;
    t.lines.push_back("  " + chunk_name(job, i) + " failed: its tool (pid " + std::to_string(start.pid) +
                      ") ended without a record: killed?");
  } else if (started) {
    ++t.running;
    t.lines.push_back("  " + chunk_name(job, i) + " running on " + start.host + ", pid " + std::to_string(start.pid) +
                      ", for " + std::to_string(static_cast<long long>(std::time(nullptr)) - start.started) + " s");
  } else {
    ++t.missing;
  }
}

// Minutes begin at 120 s and hours at 7200 s: 5400 s gives "90 min", 9000 s "2.5 h".
std::string seconds_text(double s) {
  char text[64];
  if (s < 120) std::snprintf(text, sizeof text, "%.2g s", s);
  else if (s < 7200) std::snprintf(text, sizeof text, "%.0f min", s / 60);
  else std::snprintf(text, sizeof text, "%.1f h", s / 3600);
  return text;
}

}  // namespace

int print_run_status(const ChunkJob& given) {
  ChunkJob job = given;
  const std::string name = std::string(species_word(job.options.species)) + "/" + job.options.area + " " +
                           program_word(job.kind) + " " + disease_word(job.options.disease) + " " +
                           (job.options.continent == ContinentKind::europe ? "europe" : "americas") + ", chunks of " +
                           size_word(job);
  const int opened = open_chunk_run(job, IndexCheck::never_make);
  // Having no index yet is an ordinary state, not an error, so print_every_status does not fail
  // over it.
  if (opened == 2) {
    std::printf("%s: no current index (arbo-chunks count makes it)\n", name.c_str());
    return 0;
  }
  if (opened != 0) return 1;
  Tally t;
  const std::string host = this_host();
  // Ascending order matters: with 10 chunks and a stop in chunk 3, only chunks 0 to 3 are needed.
  for (long long i = 0; i < job.index.chunks && t.stopped_in < 0; ++i) tally_chunk(job, i, host, t);
  std::string line = name + ": " + std::to_string(job.index.chunks) + " chunks";
  if (t.stopped_in >= 0) line += " (the run stops in chunk " + std::to_string(t.stopped_in) + ")";
  line += ": " + std::to_string(t.done) + " done, " + std::to_string(t.running) + " running, " +
          std::to_string(t.failed) + " failed, " + std::to_string(t.missing) + " missing; cells " +
          std::to_string(t.cells_done) + " of " + std::to_string(t.cells_needed) + " done";
  if (merged_already(job)) {
    line += "; merged";
  } else if (t.done == t.needed) {
    line += "; ready to merge";
  } else if (t.timed_cells > 0) {
    // For 2000 timed cells in 600 s the rate is 300 ms a cell; 4000 cells left make 1200 s, "20
    // min", or "10 min" with 2 running. Cells of running chunks count as left in full.
    const double per_cell = t.timed_seconds / static_cast<double>(t.timed_cells);
    const double left = per_cell * static_cast<double>(t.cells_needed - t.cells_done);
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.3g ms a cell", 1000 * per_cell);
    line += "; about " + seconds_text(left) + " of chunk time left (" + rate + ")";
    if (t.running > 1) line += ", " + seconds_text(left / static_cast<double>(t.running)) + " at " +
                               std::to_string(t.running) + " at once";
  }
  std::printf("%s\n", line.c_str());
  for (const std::string& l : t.lines) std::printf("%s\n", l.c_str());
  return 0;
}

// Rebuilds each run's command words from its directory names, then reports the runs one by one
// through print_run_status.
int print_every_status() {
  // ../chunks/<species>/<area>/<program>_<disease>_<continent>_<size>
  std::vector<std::vector<std::string>> runs;
  std::error_code error;
  // The error codes keep a missing or unreadable directory from throwing: it ends its own level
  // only, and stray files are passed over the same way.
  for (fs::directory_iterator s("../chunks", error), end; !error && s != end; s.increment(error)) {
    std::error_code e2;
    for (fs::directory_iterator a(s->path(), e2); !e2 && a != end; a.increment(e2)) {
      std::error_code e3;
      for (fs::directory_iterator r(a->path(), e3); !e3 && r != end; r.increment(e3)) {
        const std::string set = r->path().filename().string();
        std::vector<std::string> words;
        std::size_t from = 0, bar;
        while ((bar = set.find('_', from)) != std::string::npos) {
          words.push_back(set.substr(from, bar - from));
          from = bar + 1;
        }
        words.push_back(set.substr(from));
        if (words.size() != 4 || !r->is_directory(e3)) continue;
        // The order parse_chunk_job is given: s/a/p_d_c_500 becomes 500 p -a a -c c -s s -d d.
        runs.push_back({words[3], words[0], "-a", a->path().filename().string(), "-c", words[2], "-s",
                        s->path().filename().string(), "-d", words[1]});
      }
    }
  }
  // Directories come in no fixed order. The words compare as text, size first, so 1000 sorts
  // before 500.
  std::sort(runs.begin(), runs.end());
  int status = 0;
  for (const std::vector<std::string>& run : runs) {
    ChunkJob job;
    // One unreadable run sets the status, and the others are still printed.
    if (parse_chunk_job(run, 0, job) != 0 || print_run_status(job) != 0) status = 1;
  }
  if (runs.empty()) std::printf("no chunked runs below ../chunks/\n");
  return status;
}
