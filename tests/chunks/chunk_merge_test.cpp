// The merge of hand-made chunk trees: what it takes, what it refuses, and that
// a refusal leaves the output directory as it was.
#include "chunks/chunk_merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunks/chunk_job.h"
#include "chunks/chunk_record.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A project of five cells (two chunks of two and one of one) with the
// working directory in its run/.
class MergeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write("input_files/albopictus_alpha_w_k_m.txt", "1\t2\n");
    dir_.write("input_files/X/lm_clim_covariates_X.csv", "a\nb\nc\nd\ne\n");
    // The covariates pair with five of these six lines, so the area has 5 cells, split into cells
    // 0 to 1, 2 to 3 and 4 to 4.
    dir_.write("input_files/X/wc_temp_X.csv", "1\n2\n3\n4\n5\nsixth line without a partner\n");
    fs::create_directories(dir_.path() + "/run");
    fs::create_directories(dir_.path() + "/exp/albopictus/X");
    // The job's paths are relative to run/, and the working directory belongs to the whole
    // process. It is saved before the assertions below because TearDown runs, and restores it,
    // even when one of them fails.
    old_ = fs::current_path();
    fs::current_path(dir_.path() + "/run");
    ASSERT_EQ(parse_chunk_job({"2", "brinmoor", "-a", "X", "-c", "europe", "-s", "albopictus", "-d", "deng"}, 0,
                              job_),
              0);
    ASSERT_EQ(open_chunk_run(job_), 0);
  }
  void TearDown() override { fs::current_path(old_); }

  // Chunk i with `lines` lines per output (none when negative), its stderr,
  // and its record.
  void make_chunk(long long i, int lines, int status, const std::string& identity = "") {
    const std::string dir = chunk_dir(job_, i);
    ChunkRecord record{identity.empty() ? chunk_identity(job_, i) : identity, status, {}, {}};
    for (const std::string& out : job_.paths.outputs) {
      std::string text;
      for (int k = 0; k < lines; ++k) text += "c" + std::to_string(i) + "l" + std::to_string(k) + "\n";
      if (lines >= 0) write(dir + "/run/" + out, text);
    }
    write(dir + "/stderr", "diagnostics of chunk " + std::to_string(i) + "\n");
    for (const MergedFile& file : merged_files(job_)) {
      const FileSummary summary = summarize_file(dir + "/" + file.piece);
      record.lines.push_back(summary.lines);
      record.hashes.push_back(summary.hash);
    }
    ASSERT_EQ(write_record(dir, record), 0);
  }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    dir_.write(fs::relative(fs::absolute(path), dir_.path()).string(), text);
  }
  std::string output(std::size_t o) const { return read_file(job_.paths.outputs[o]); }

  TempDir dir_;
  fs::path old_;
  ChunkJob job_;
};

TEST_F(MergeTest, ConcatenatesEveryChunkInOrder) {
  make_chunk(0, 2, 0);
  make_chunk(1, 2, 0);
  make_chunk(2, 1, 0);
  EXPECT_EQ(merge_chunks(job_), 0);
  for (std::size_t o = 0; o < job_.paths.outputs.size(); ++o) {
    EXPECT_EQ(output(o), "c0l0\nc0l1\nc1l0\nc1l1\nc2l0\n");
  }
  EXPECT_EQ(read_file(merged_log_path(job_)),
            "diagnostics of chunk 0\ndiagnostics of chunk 1\ndiagnostics of chunk 2\n");
}

TEST_F(MergeTest, AStopTakesTheChunksUpToItAndFails) {
  make_chunk(0, 2, 0);
  make_chunk(1, 1, 1);  // stopped at its second cell; chunk 2 never matters
  // The merge also returns 1 when it refuses; the message and the written files show that this one
  // went through up to the stop.
  std::string message = capture_stderr([&] { EXPECT_EQ(merge_chunks(job_), 1); });
  EXPECT_NE(message.find("stopped in chunk 1"), std::string::npos) << message;
  // c1l0 belongs to cell 2, finished before the stop at cell 3. A stopped chunk may hold fewer
  // lines than cells, which is refused under status 0.
  EXPECT_EQ(output(0), "c0l0\nc0l1\nc1l0\n");
  EXPECT_EQ(read_file(merged_log_path(job_)), "diagnostics of chunk 0\ndiagnostics of chunk 1\n");
}

TEST_F(MergeTest, AStopBeforeTheOutputsWereOpenedLeavesThemAlone) {
  write(job_.paths.outputs[0], "an earlier run\n");
  // No output file exists for this chunk, yet its stop still counts and its stderr still reaches
  // the merged log.
  make_chunk(0, -1, 1);
  EXPECT_EQ(merge_chunks(job_), 1);
  EXPECT_EQ(output(0), "an earlier run\n");
  EXPECT_FALSE(fs::exists(job_.paths.outputs[1]));
  EXPECT_EQ(read_file(merged_log_path(job_)), "diagnostics of chunk 0\n");
}

// `name` selects the branch that damages the set and also names the test; `message` is the part of
// stderr to find. A name that matches no branch leaves chunk 1 unmade.
struct Refusal {
  const char* name;
  const char* message;
};

// Each case breaks one chunk of an otherwise good set; the merge refuses with
// one line and touches no output.
class MergeRefusal : public MergeTest, public testing::WithParamInterface<Refusal> {};

TEST_P(MergeRefusal, RefusesWithOneLineAndTouchesNothing) {
  const std::string name = GetParam().name;
  write(job_.paths.outputs[0], "an earlier run\n");
  make_chunk(0, 2, 0);
  if (name == "missing record") {
    make_chunk(1, 2, 0);
    fs::remove(record_path(chunk_dir(job_, 1)));
  } else if (name == "other area") {
    std::string identity = chunk_identity(job_, 1);
    identity.replace(identity.find("area=X"), 6, "area=Y");
    make_chunk(1, 2, 0, identity);
  } else if (name == "other inputs") {
    make_chunk(1, 2, 0);
    write("../input_files/X/wc_temp_X.csv", "1\n2\n3\n4\n5\n");
  } else if (name == "short chunk") {
    make_chunk(1, 1, 0);
  } else if (name == "file changed after its record") {
    make_chunk(1, 2, 0);
    write(chunk_dir(job_, 1) + "/run/" + job_.paths.outputs[2], "one line\n");
  } else if (name == "output missing") {
    make_chunk(1, 2, 0);
    fs::remove(chunk_dir(job_, 1) + "/run/" + job_.paths.outputs[1]);
  } else if (name == "log lost") {
    make_chunk(1, 2, 0);
    fs::remove(chunk_dir(job_, 1) + "/stderr");
  } else if (name == "log changed") {
    make_chunk(1, 2, 0);
    write(chunk_dir(job_, 1) + "/stderr", "diagnostics of chunk X\n");
  } else if (name == "last chunk missing") {
    make_chunk(1, 2, 0);
  } else if (name == "other generator seed" || name == "other generator type") {
    // Chunk 1 ran with a generator variable the merge does not have.
    const char* variable = name == "other generator seed" ? "GSL_RNG_SEED" : "GSL_RNG_TYPE";
    ASSERT_EQ(setenv(variable, name == "other generator seed" ? "7" : "taus", 1), 0);
    ChunkJob other = job_;
    const int opened = open_chunk_run(other);
    unsetenv(variable);
    ASSERT_EQ(opened, 0);
    make_chunk(1, 2, 0, chunk_identity(other, 1));
  } else if (name == "generator seed given by the merge only") {
    make_chunk(1, 2, 0);
  }
  if (name != "last chunk missing") make_chunk(2, 1, 0);
  const bool seeded = name == "generator seed given by the merge only";
  if (seeded) {
    ASSERT_EQ(setenv("GSL_RNG_SEED", "0", 1), 0);
  }
  const std::string message = capture_stderr([&] { EXPECT_EQ(merge_chunks(job_), 1); });
  if (seeded) unsetenv("GSL_RNG_SEED");
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  EXPECT_EQ(output(0), "an earlier run\n");
  EXPECT_FALSE(fs::exists(job_.paths.outputs[1]));
  EXPECT_FALSE(fs::exists(merged_log_path(job_)));
  for (const fs::directory_entry& e : fs::directory_iterator("../exp/albopictus/X")) {
    EXPECT_EQ(e.path().filename().string().find(".merge-"), std::string::npos) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRefusal,
    testing::Values(Refusal{"missing record", "chunk 1 (cells 2 to 3) has not finished"},
                    Refusal{"other area", "chunk 1 (cells 2 to 3) was run on other inputs than this run (area differs)"},
                    Refusal{"other inputs", "chunk 0 (cells 0 to 1) was run on other inputs than this run (temperatures differs)"},
                    Refusal{"short chunk", "chunk 1 (cells 2 to 3) has 1 lines in brinmoor_deng.txt instead of 2"},
                    Refusal{"file changed after its record", "has 1 lines in R0_deng.txt where its record says 2"},
                    Refusal{"output missing", "chunk 1 (cells 2 to 3) wrote no brinmoor_deng_sd.txt"},
                    Refusal{"log lost", "chunk 1 (cells 2 to 3) wrote no stderr"},
                    Refusal{"log changed", "chunk 1 (cells 2 to 3) has stderr changed since its record"},
                    Refusal{"other generator seed",
                            "chunk 1 (cells 2 to 3) was run on other inputs than this run (GSL_RNG_SEED differs)"},
                    Refusal{"other generator type",
                            "chunk 1 (cells 2 to 3) was run on other inputs than this run (GSL_RNG_TYPE differs)"},
                    // A seed of 0 is GSL's default, but a run given one is not taken for one without.
                    Refusal{"generator seed given by the merge only",
                            "chunk 0 (cells 0 to 1) was run on other inputs than this run (GSL_RNG_SEED differs)"},
                    Refusal{"last chunk missing", "chunk 2 (cells 4 to 4) has not finished"}),
    [](const testing::TestParamInfo<Refusal>& info) {
      std::string name = info.param.name;
      for (char& c : name) if (c == ' ') c = '_';
      return name;
    });

// Every file the tool writes has the mode a program's output has: 0666 less
// the umask, so that the members of a group-shared project read each other's
// index, records and merged files (the index was once made 0600).
TEST_F(MergeTest, EveryFileWrittenFollowsTheUmask) {
  const mode_t before = umask(027);
  fs::remove(index_path(job_));
  const int opened = open_chunk_run(job_);
  make_chunk(0, 2, 0);
  make_chunk(1, 2, 0);
  make_chunk(2, 1, 0);
  const int merged = merge_chunks(job_);
  umask(before);
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(merged, 0);
  const auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(index_path(job_)), 0640u);
  EXPECT_EQ(mode(record_path(chunk_dir(job_, 1))), 0640u);
  EXPECT_EQ(mode(job_.paths.outputs[0]), 0640u);
  EXPECT_EQ(mode(merged_log_path(job_)), 0640u);
}

TEST_F(MergeTest, CountsCellsAsTheProgramsReadThem) {
  // Pairs of lines up to the end of the shorter file; a last line without a
  // line feed is a line.
  EXPECT_EQ(job_.index.cells, 5);
  EXPECT_EQ(job_.index.chunks, 3);
  write("../input_files/X/lm_clim_covariates_X.csv", std::string(20000, 'x') + "\nno feed");
  ASSERT_EQ(open_chunk_run(job_), 0);
  EXPECT_EQ(job_.index.cells, 2);
  EXPECT_EQ(job_.index.chunks, 1);
  // An empty area still has one chunk, for its set-up; a boundary at the end starts none.
  write("../input_files/X/lm_clim_covariates_X.csv", "");
  ASSERT_EQ(open_chunk_run(job_), 0);
  EXPECT_EQ(job_.index.cells, 0);
  EXPECT_EQ(job_.index.chunks, 1);
}

}  // namespace
