// How a chunk's end is told apart: the model's own stops finish a chunk, the
// machine's failures leave it to be run again.
#include "chunks/chunk_run.h"

#include <gtest/gtest.h>

namespace {

TEST(ChunkStop, OnlyTheModelsOwnStopsFinishAChunk) {
  const struct {
    const char* last_line;
    bool model;
  } cases[] = {
      {"error: the standard deviation is negative or NaN", true},
      {"error: last_day_R0_greater_1 is after day", true},
      {"error: the estimated length of the epidemic season is higher than 365 days", true},
      {"error: GSL: unknown generator type", true},
      {"error: GSL: failed to allocate space for rng state", false},
      {"error: out of memory", false},
      {"error writing file ../exp/albopictus/X/R0_deng.txt", false},
      {"error reading file ../input_files/X/wc_temp_X.csv", false},
      {"error: interrupted", false},
      {"error: cannot use the cell index /p/index: the area files changed since it was made", false},
      {"error: the standard deviation is negative or NaN and more", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_model_stop(c.last_line), c.model) << c.last_line;
}

}  // namespace
