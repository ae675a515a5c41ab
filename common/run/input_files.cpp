// A stream over a descriptor that is not a regular file: every read waits for
// input or a signal first, on a descriptor that does not block, so that it
// never blocks where no signal can reach it (the reader may be a worker, which
// holds the signals back). Regular files never wait and keep stdio's own stream.
#include "common/run/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/run/interrupt.h"

namespace {

ssize_t read_when_ready(void* cookie, char* buffer, std::size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  for (;;) {
    if (!wait_for_input(fd)) return -1;
    const ssize_t got = read(fd, buffer, size);
    // EAGAIN (the descriptor does not block; another reader took the bytes),
    // EINTR (a signal that is not the run's): wait again.
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return got;
  }
}

int close_descriptor(void* cookie) { return close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie))); }

}  // namespace

std::FILE* open_input(const std::string& path, const char* mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    return std::fopen(path.c_str(), mode);
  }
  // Without O_NONBLOCK the open of a FIFO waits for a writer where no signal
  // can end it (the handler restarts the call); with it, the open returns at
  // once and the wait for the writer's first bytes (or its going) is a poll.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!wait_for_input(fd)) {
    close(fd);
    errno = EINTR;
    return nullptr;
  }
  const cookie_io_functions_t functions = {read_when_ready, nullptr, nullptr, close_descriptor};
  std::FILE* file = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), mode, functions);
  if (file == nullptr) close(fd);
  return file;
}

int open_area_files(AreaFiles& files, const std::string& covariates, const std::string& temperatures,
                    std::string& failed) {
  files.covariate_path = covariates;
  files.temperature_path = temperatures;
  files.covariates = open_input(covariates, "r");
  if (files.covariates == nullptr) {
    failed = covariates;
    return 1;
  }
  files.temperatures = open_input(temperatures, "r");
  if (files.temperatures == nullptr) {
    const int saved = errno;
    std::fclose(files.covariates);
    files.covariates = nullptr;
    errno = saved;
    failed = temperatures;
    return 1;
  }
  return 0;
}

void close_area_files(AreaFiles& files) {
  if (files.covariates != nullptr) std::fclose(files.covariates);
  if (files.temperatures != nullptr) std::fclose(files.temperatures);
  files.covariates = files.temperatures = nullptr;
  free_line(files.covariate_line);
  free_line(files.temperature_line);
}
