// sync_file_range(SYNC_FILE_RANGE_WRITE) only queues the dirty pages for
// writing, yet it may block while the disk's queue is full: hence a thread of
// its own rather than the writer, which would hold up every cell behind it.
#include "common/run/write_out.h"

#include <fcntl.h>

#include <system_error>

#include "common/run/interrupt.h"

namespace {

void serve(WriteOut& w) {
  block_interrupts_in_thread();
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.wake.wait(lock, [&] { return w.stopping || w.requested > w.served; });
    if (w.stopping) return;
    w.served = w.requested;
    lock.unlock();
    // An error (a pipe, a device) only means no early start for that file.
    for (const int fd : w.fds) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    lock.lock();
  }
}

}  // namespace

void start_write_out(WriteOut& w, std::vector<int> fds) {
  w.fds = std::move(fds);
  try {
    w.thread = std::thread(serve, std::ref(w));
  } catch (const std::system_error&) {
  }
}

void note_appended(WriteOut& w, std::size_t bytes) {
  w.appended += bytes;
  if (w.appended < write_out_step || !w.thread.joinable()) return;
  w.appended = 0;
  {
    std::lock_guard<std::mutex> guard(w.mutex);
    ++w.requested;
  }
  w.wake.notify_one();
}

void stop_write_out(WriteOut& w) {
  if (!w.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(w.mutex);
    w.stopping = true;
  }
  w.wake.notify_one();
  w.thread.join();
}
