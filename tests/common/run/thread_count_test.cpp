// The run's thread count: the batch system's or the user's grant, read as
// OpenMP runtimes read it, else the CPUs the process may run on.
#include "common/run/thread_count.h"

#include <sched.h>

#include <cstdlib>

#include <gtest/gtest.h>

// Pins down the text parser with a table, then drives run_thread_count through the environment,
// taking away one source at a time. OMP_NUM_THREADS wins, SLURM_CPUS_PER_TASK answers once the
// first is malformed or unset, and the size of the affinity mask answers last. The steps of the
// second test share the process environment, so each builds on the settings left by the one before
// and their order matters.
TEST(ParseThreadCount, PositiveWholeNumbersOnly) {
  struct Case {
    const char* text;
    bool list_allowed;
    int count;
  };
  const Case cases[] = {
      {"4", false, 4},          {" 8\t", false, 8},   {"1", false, 1},      {"0", false, 0},
      {"-2", false, 0},         {"+3", false, 0},     {"3x", false, 0},     {"x3", false, 0},
      {"", false, 0},           {"  ", false, 0},     {"2.5", false, 0},    {"4,2", false, 0},
      {"4,2", true, 4},         {"4, 2", true, 4},    {"4,", true, 0},      {"4,0", true, 0},
      {"99999999999", false, max_threads},            {"512", false, 512},  {"513", false, max_threads},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_thread_count(c.text, c.list_allowed), c.count) << "'" << c.text << "'";
  EXPECT_EQ(parse_thread_count(nullptr, true), 0);
}

TEST(RunThreadCount, OpenMpThenSlurmThenTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int affinity = CPU_COUNT(&set);

  setenv("OMP_NUM_THREADS", "3", 1);
  setenv("SLURM_CPUS_PER_TASK", "5", 1);
  EXPECT_EQ(run_thread_count(), 3);
  setenv("OMP_NUM_THREADS", "three", 1);  // malformed: ignored
  EXPECT_EQ(run_thread_count(), 5);
  unsetenv("OMP_NUM_THREADS");
  EXPECT_EQ(run_thread_count(), 5);
  // Zero parses to 0, which counts as no grant, so the result equals that of the unset variable
  // below.
  setenv("SLURM_CPUS_PER_TASK", "0", 1);
  EXPECT_EQ(run_thread_count(), affinity);
  unsetenv("SLURM_CPUS_PER_TASK");
  EXPECT_EQ(run_thread_count(), affinity);
}
