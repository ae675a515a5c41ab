// The signal flag of a run and its handler: the one process-wide mutable value.
#include "common/run/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>

namespace {

// Read by whichever thread holds the writer's turn, set by the handler on the
// thread that took the signal: a lock-free atomic is safe for both.
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_interrupt(int signal_number) {
  int none = 0;
  if (received_signal.compare_exchange_strong(none, signal_number)) return;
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
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction act {};
  act.sa_handler = on_interrupt;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  // A closing terminal (SIGHUP) ends the run as a kill does.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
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
