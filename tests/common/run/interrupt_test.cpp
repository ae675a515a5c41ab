// The signal flag: the first SIGINT or SIGTERM is taken at the next check with
// its exit status, a second one ends the process, and reads are not broken.
// Each case runs in a child process of its own, as the flag lasts a process.
#include "common/run/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

// In a child: exits with 0 when `ok` holds, else with 1 after printing why.
[[noreturn]] void finish(bool ok, const char* why) {
  if (!ok) std::fprintf(stderr, "%s\n", why);
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

TEST(Interrupt, NoSignalNoStop) {
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        finish(check_interrupt() == 0, "stopped without a signal");
      },
      testing::ExitedWithCode(0), "^$");
}

struct SignalCase {
  int signal_number;
  int status;
};

class FirstSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(FirstSignal, IsTakenAtTheCheckWithItsStatus) {
  const SignalCase c = GetParam();
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        raise(c.signal_number);
        const int first = check_interrupt();
        const int again = check_interrupt();
        finish(first == c.status && again == c.status, "wrong status");
      },
      testing::ExitedWithCode(0), "^error: interrupted\nerror: interrupted\n$");
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstSignal, testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}));

TEST(Interrupt, ASecondSignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        raise(SIGINT);
        raise(SIGTERM);
        finish(false, "survived a second signal");
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        raise(SIGTERM);
        raise(SIGTERM);
        finish(false, "survived a second signal");
      },
      testing::KilledBySignal(SIGTERM), "");
}

TEST(Interrupt, ASignalIgnoredFromTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        install_interrupt_handlers();
        raise(SIGINT);
        finish(check_interrupt() == 0, "an ignored signal stopped the run");
      },
      testing::ExitedWithCode(0), "^$");
}

// A signal that comes while the reader waits for input must not turn into a
// read error: the read goes on and returns the line.
TEST(Interrupt, AWaitingReadGoesOn) {
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        int fds[2];
        if (pipe(fds) != 0) finish(false, "no pipe");
        std::FILE* in = fdopen(fds[0], "r");
        const pthread_t reader = pthread_self();
        std::thread feeder([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          pthread_kill(reader, SIGINT);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          const char line[] = "cell\n";
          if (write(fds[1], line, sizeof line - 1) < 0) _exit(2);
        });
        char buffer[16] = {};
        const char* got = std::fgets(buffer, sizeof buffer, in);
        feeder.join();
        finish(got != nullptr && std::strcmp(buffer, "cell\n") == 0 && check_interrupt() == 130,
               "the read was broken by the signal");
      },
      testing::ExitedWithCode(0), "^error: interrupted\n$");
}

}  // namespace
