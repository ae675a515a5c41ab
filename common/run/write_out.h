// The early write-out of the outputs for the run record. The record is made
// durable (fsync) before it is renamed into place; on a file system that
// writes a file's data before the journal commit that an fsync waits for
// (ext4 as mounted by default), that commit also waits for every output byte
// still only in memory, which the kernel may keep up to its threshold of
// gigabytes. A thread of its own starts the outputs' write-out as they grow,
// so that the disk writes them while the cells run and the fsync finds
// little left; the writer only counts bytes and, now and then, wakes it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

struct WriteOut {
  std::vector<int> fds;  // the outputs' descriptors, open until stop_write_out
  std::size_t appended = 0;  // the writer's: bytes appended since its last request
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  long requested = 0;  // under the mutex, as are the two below
  long served = 0;
  bool stopping = false;
};

// The bytes between two requests: small enough that little is left for the
// fsync, large enough that a request costs nothing beside the writing.
constexpr std::size_t write_out_step = std::size_t{1} << 19;  // 512 KiB

// Starts the thread for the descriptors `fds`; without a thread, nothing
// happens early (the fsync then waits as it would anyway).
void start_write_out(WriteOut& w, std::vector<int> fds);

// The writer's count of `bytes` appended; every write_out_step it asks the
// thread to start the write-out of what the files hold.
void note_appended(WriteOut& w, std::size_t bytes);

// Ends the thread (before the descriptors are closed). A no-op without one.
void stop_write_out(WriteOut& w);
