// The signal flag of a run and its handler: the one process-wide mutable value
// (with the pipe that carries it to a thread waiting for input).
#include "common/run/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>

namespace {

// Read by whichever thread holds the writer's turn, set by the handler on the
// thread that took the signal: a lock-free atomic is safe for both.
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The pipe the first signal writes a byte to, never read: from then on it
// is readable, so every wait_for_input returns, on whichever thread it waits.
// Made once, before the handlers; -1 until then (or when the system gave none).
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};

void on_interrupt(int signal_number) {
  int none = 0;
  if (received_signal.compare_exchange_strong(none, signal_number)) {
    const int fd = wake_write.load();
    const char byte = 0;
    // write is async-signal-safe; the pipe is non-blocking and holds the one
    // byte. The interrupted code's errno is kept.
    if (fd >= 0) {
      const int saved_errno = errno;
      const ssize_t written = write(fd, &byte, 1);
      (void)written;
      errno = saved_errno;
    }
    return;
  }
  // The second signal: its default action, now. It is blocked while this
  // handler runs and is delivered, with the default action, when it returns.
  struct sigaction act {};
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  sigaction(signal_number, &act, nullptr);
  raise(signal_number);
}

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : interrupt_signal_numbers) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void install_interrupt_handlers() {
  int wake[2];
  if (wake_read.load() < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read.store(wake[0]);
    wake_write.store(wake[1]);
  }
  struct sigaction act {};
  act.sa_handler = on_interrupt;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  // A closing terminal (SIGHUP) ends the run as a kill does.
  for (const int signal_number : interrupt_signal_numbers) {
    // A signal ignored from the start (a background job of a script, nohup)
    // stays ignored, as the one who started the run asked.
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &act, nullptr);
  }
  // Past the file size limit a write then fails with EFBIG, which the stream's
  // error flag carries to the cell boundary, instead of a kill that cuts files.
  signal(SIGXFSZ, SIG_IGN);
}

bool wait_for_input(int fd) {
  struct pollfd waits[2] = {{fd, POLLIN, 0}, {wake_read.load(), POLLIN, 0}};
  for (;;) {
    if (interrupt_received()) break;
    // A negative descriptor (no pipe yet) is skipped by poll. poll is never
    // restarted after a handler: EINTR comes back here, to the flag.
    const int ready = poll(waits, 2, -1);
    if (ready < 0 && errno != EINTR) return true;  // the read itself reports it
    if (ready > 0 && waits[0].revents != 0) return true;
  }
  errno = EINTR;
  return false;
}

bool interrupt_received() { return received_signal.load() != 0; }

int check_interrupt() {
  const int signal_number = received_signal.load();
  if (signal_number == 0) return 0;
  std::fputs("error: interrupted\n", stderr);
  return 128 + signal_number;
}

void block_interrupts_in_thread() {
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

sigset_t hold_interrupts() {
  const sigset_t set = interrupt_signals();
  sigset_t previous;
  sigemptyset(&previous);
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  return previous;
}

void release_interrupts(const sigset_t& previous) { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
