// Temporaries are made with O_EXCL and a random suffix rather than mkstemp,
// whose 0600 would give a replaced file other permissions than the files the
// programs create.
#include "common/text/kept_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

// Takes file locks and replaces files whole through a temporary and a rename. A replacement runs
// begin_replacement, writes to r.file, finish_replacement, commit_replacement; replace_file does
// all of this for content held in one string. The Replacement carries the state between the steps:
// finishing clears file and committing clears temporary, so abandon_replacement can follow a
// failure at any step and deals just with what is left.
Lock lock_file(int fd, bool wait) {
  for (;;) {
    if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return Lock::held;
    if (errno == EINTR) continue;
    if (!wait && errno == EWOULDBLOCK) return Lock::busy;
    if (errno == ENOLCK || errno == EOPNOTSUPP) return Lock::unsupported;
    return Lock::failed;
  }
}

// With tag "new", "out/a.txt" gives "out/.a.txt.new-", and "a.txt", having no slash, gives
// ".a.txt.new-".
std::string replacement_prefix(const std::string& target, const char* tag) {
  const std::size_t slash = target.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, name) + "." + target.substr(name) + "." + tag + "-";
}

namespace {

// Six letters or digits; without random bytes from the system, the time and
// the process id, which O_EXCL and the retries make safe anyway.
void random_suffix(char suffix[6], unsigned attempt) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  // GRND_NONBLOCK makes the call return rather than wait when the system has no random bytes
  // ready; a short or failed result takes the clock route below.
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(getpid()) << 20) ^ (attempt * 2654435761ull);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  // The -1 leaves out the string's closing NUL, so the index runs from 0 to 61: byte 61 gives '9'
  // and byte 62 wraps to 'A'.
  for (int i = 0; i < 6; ++i) suffix[i] = letters[bytes[i] % (sizeof letters - 1)];
}

}  // namespace

int begin_replacement(Replacement& r, const std::string& target, const char* tag) {
  r = Replacement{};
  r.target = target;
  const std::string prefix = replacement_prefix(target, tag);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[6];
    random_suffix(suffix, attempt);
    const std::string temporary = prefix + std::string(suffix, sizeof suffix);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created_file_mode);
    // A taken name costs one attempt and a new suffix is drawn; other errors end the search at
    // once.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    r.file = fdopen(fd, "wb");
    if (r.file == nullptr) {
      const int saved = errno;
      close(fd);
      unlink(temporary.c_str());
      errno = saved;
      return -1;
    }
    // The name is recorded only once the file exists and its stream is open, so abandoning after a
    // failed begin has nothing to remove.
    r.temporary = temporary;
    return 0;
  }
  errno = EEXIST;
  return -1;
}

int finish_replacement(Replacement& r) {
  std::FILE* file = r.file;
  r.file = nullptr;
  if (file == nullptr) return -1;
  errno = 0;
  bool done = std::fflush(file) == 0 && std::ferror(file) == 0;
  int error = done ? 0 : errno;
  // The sync and the close run even after a failed flush, so the stream is released on both
  // outcomes; the done test keeps the first error from being overwritten by a later one.
  if (fsync(fileno(file)) != 0 && done) done = false, error = errno;
  if (std::fclose(file) != 0 && done) done = false, error = errno;
  if (done) return 0;
  // A write error met while buffering left no errno of its own.
  errno = error != 0 ? error : EIO;
  return -1;
}

int commit_replacement(Replacement& r) {
  if (r.temporary.empty() || std::rename(r.temporary.c_str(), r.target.c_str()) != 0) return -1;
  // A failed rename leaves the name in place, which lets abandon_replacement still unlink the
  // temporary.
  r.temporary.clear();
  return 0;
}

void abandon_replacement(Replacement& r) {
  if (r.file != nullptr) std::fclose(r.file);
  r.file = nullptr;
  if (!r.temporary.empty()) unlink(r.temporary.c_str());
  r.temporary.clear();
}

int replace_file(const std::string& target, const std::string& content, const char* tag) {
  Replacement r;
  if (begin_replacement(r, target, tag) != 0) return -1;
  errno = 0;
  const bool written = std::fwrite(content.data(), 1, content.size(), r.file) == content.size();
  if (!written || finish_replacement(r) != 0 || commit_replacement(r) != 0) {
    // Saved before the clean-up, whose fclose and unlink may change errno.
    const int saved = errno != 0 ? errno : EIO;
    abandon_replacement(r);
    errno = saved;
    return -1;
  }
  return 0;
}
