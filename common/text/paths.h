// Every input and output path of a run, derived from the option words.
#pragma once

#include <string>
#include <vector>

#include "common/text/options.h"

// Longest input path (200-byte buffer) and output path (500-byte buffer).
constexpr std::size_t max_input_path = 199;
constexpr std::size_t max_output_path = 499;

struct RunPaths {
  std::string table;
  std::string covariates;
  std::string temperatures;
  // In opening order, indexed by season_output or density_output.
  std::vector<std::string> outputs;
};

// The output files of each program, in opening order.
namespace season_output {
enum : int { length = 0, length_sd = 1, R0 = 2, count = 3 };
}
namespace density_output {
enum : int { R0 = 0, R0_sd = 1, density = 2, density_sd = 3, count = 4 };
}
constexpr int max_output_files = 4;

RunPaths build_run_paths(const RunOptions& options, ProgramKind program);

// The files a run reads, which none of its outputs may be: the table, the
// covariates and the temperatures.
std::vector<std::string> run_inputs(const RunPaths& paths);

// Checks every path in the order of the file table; for the first one that is
// too long writes "error: path too long: %s\n" and returns 1.
int check_path_lengths(const RunPaths& paths);
