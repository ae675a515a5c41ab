// arbo-chunks: runs an area's cells in chunks, each in its own small run
// tree, and merges the chunks into the files one whole run writes.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "chunks/chunk_job.h"
#include "chunks/chunk_merge.h"
#include "chunks/chunk_run.h"
#include "chunks/chunk_status.h"

namespace {

// Reads the command word, turns the rest of the line into one ChunkJob and passes it to the
// function that does the work. chunk_tool first takes out the words that belong to a command alone
// (INDEX, --remove-chunks), so parse_chunk_job finds SIZE at position 1 for each command. A
// command line of the wrong shape ends in status 2 with the usage text. A job that is refused, or
// an exception caught in main, ends in status 1.
constexpr const char* usage =
    "usage, from the run/ directory beside input_files/ and exp/:\n"
    "  arbo-chunks count SIZE PROGRAM OPTIONS...        prints the number of chunks of SIZE cells,\n"
    "                                                   indexing the area first if needed; writes the\n"
    "                                                   run's inputs file when what it names changed\n"
    "  arbo-chunks index SIZE PROGRAM OPTIONS...        indexes the area again, prints the number of chunks\n"
    "  arbo-chunks run SIZE INDEX PROGRAM OPTIONS...    runs chunk INDEX (from 0) in ../chunks/\n"
    "  arbo-chunks missing SIZE PROGRAM OPTIONS...      prints the chunks still to run, one a line\n"
    "  arbo-chunks merge [--remove-chunks] SIZE PROGRAM OPTIONS...\n"
    "                                                   merges every chunk into ../exp/; --remove-chunks:\n"
    "                                                   then removes the chunk outputs (records and logs stay)\n"
    "  arbo-chunks status [SIZE PROGRAM OPTIONS...]     chunks done, running, failed and missing, cells done\n"
    "                                                   and the time left, of one run or of every run\n"
    "PROGRAM is brinmoor or calverin (a path or a name on PATH); OPTIONS are its\n"
    "-a AREA -c CONTINENT -s SPECIES -d DISEASE.\n";

int bad_usage(const std::string& why) {
  std::fprintf(stderr, "arbo-chunks: %s\n", why.c_str());
  std::fputs(usage, stderr);
  return 2;
}

// Takes digits alone, so a sign, a space or an empty word is refused. The limit of 18 digits keeps
// std::stoll from throwing: 999999999999999999 still fits in a long long. On false, index is left
// as it was.
bool parse_index(const std::string& text, long long& index) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  index = std::stoll(text);
  return true;
}

int chunk_tool(const std::vector<std::string>& given);

}  // namespace

int main(int argc, char** argv) {
  // Out of memory anywhere (a tight ulimit on a shared node) is one line and
  // status 1; temporaries left behind are removed by the next pass.
  try {
    return chunk_tool(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fputs("arbo-chunks: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arbo-chunks: %s\n", e.what());
  }
  return 1;
}

namespace {

int chunk_tool(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (args.empty()) return bad_usage("no command given");
  const std::string command = args[0];
  ChunkJob job;
  if (command == "merge") {
    const bool remove = args.size() > 1 && args[1] == "--remove-chunks";
    // The option counts only directly after "merge"; taking it out moves SIZE back to position 1,
    // where the parser looks for it.
    if (remove) args.erase(args.begin() + 1);
    if (parse_chunk_job(args, 1, job) != 0) return 1;
    return merge_chunks(job, !remove);
  }
  if (command == "status") {
    // "status" alone names no run, so no job is parsed and every run is reported.
    if (args.size() == 1) return print_every_status();
    if (parse_chunk_job(args, 1, job) != 0) return 1;
    return print_run_status(job);
  }
  if (command == "count" || command == "index" || command == "missing") {
    if (parse_chunk_job(args, 1, job) != 0) return 1;
    if (command == "missing") return print_missing_chunks(job);
    // With the file gone, open_chunk_run finds no index to accept and makes one; otherwise a
    // current index would simply be kept. A file that was not there is no error, so the result is
    // not looked at.
    if (command == "index") std::remove(index_path(job).c_str());
    if (open_chunk_run(job) != 0) return 1;
    // This must follow open_chunk_run, which fills the identity text that stamp_inputs writes.
    // "index" prints the same number but leaves the inputs file alone.
    if (command == "count" && stamp_inputs(job) != 0) return 1;
    std::printf("%lld\n", static_cast<long long>(job.index.chunks));
    return 0;
  }
  if (command == "run") {
    long long index = 0;
    if (args.size() < 3) return bad_usage("run needs SIZE INDEX PROGRAM OPTIONS...");
    if (!parse_index(args[2], index)) {
      std::fprintf(stderr, "arbo-chunks: the chunk index must be a whole number from 0, not '%s'\n", args[2].c_str());
      return 1;
    }
    // INDEX is cut out to give the order the parser expects: "run 100 3 calverin -a X" becomes
    // "run 100 calverin -a X". Only the form of INDEX has been checked so far, not whether the
    // area has such a chunk.
    std::vector<std::string> rest{args[0], args[1]};
    rest.insert(rest.end(), args.begin() + 3, args.end());
    if (parse_chunk_job(rest, 1, job) != 0) return 1;
    return run_chunk(job, index);
  }
  return bad_usage("unknown command '" + command + "'");
}

}  // namespace
