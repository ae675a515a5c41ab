// How many threads a run uses: what the batch system or the user granted.
#pragma once

// OMP_NUM_THREADS when it holds a positive whole number (or a list whose first
// entry is one, as OpenMP runtimes read it); else SLURM_CPUS_PER_TASK when it
// holds one (inside a task without CPU binding the machine's count would be
// the whole node); else the CPUs of the process's affinity mask, so that
// cgroup and taskset limits hold. A malformed value is ignored. At least 1,
// at most max_threads.
int run_thread_count();

constexpr int max_threads = 512;

// The positive whole number `text` holds (blanks around it, and for lists a
// comma and more after it, allowed), or 0 when it holds none.
int parse_thread_count(const char* text, bool list_allowed);
