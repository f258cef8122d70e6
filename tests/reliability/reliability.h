// Helpers of the reliability tests: pipes, the soak switch, reproducible
// randomness and SQLite's own verdict on a file. Their children are
// vasktest::Child (support/child_process.h).
#ifndef VASK_TESTS_RELIABILITY_RELIABILITY_H_
#define VASK_TESTS_RELIABILITY_RELIABILITY_H_

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "support/child_process.h"

namespace vasktest {

// VASK_SOAK=1 turns the bounded CI runs into long ones.
inline bool soak() {
  const char* value = std::getenv("VASK_SOAK");
  return value != nullptr && std::strcmp(value, "0") != 0 && *value != '\0';
}

// VASK_SEED=n repeats a run; otherwise the seed is new each time. Printed
// either way so that a failure can be replayed.
inline std::uint64_t seed(const char* what) {
  std::uint64_t value;
  if (const char* fixed = std::getenv("VASK_SEED")) {
    value = std::strtoull(fixed, nullptr, 10);
  } else {
    std::random_device device;
    value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }
  std::printf("[ seed     ] %s: VASK_SEED=%llu\n", what, static_cast<unsigned long long>(value));
  return value;
}

inline void sleepMicros(long micros) {
  struct timespec pause = {micros / 1000000, (micros % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

inline double secondsSince(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

inline struct timespec monotonicNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// Both ends of a pipe, closed on every way out.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() { closeOne(0); }
  void closeWrite() { closeOne(1); }

 private:
  void closeOne(int i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    fds_[i] = -1;
  }
  int fds_[2];
};

inline bool writeAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes; false at end of file or on error.
inline bool readAll(int fd, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// "ok", or SQLite's findings joined by newlines.
inline std::string integrityCheck(sqlite3* db) {
  std::string out;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
    return std::string("cannot check: ") + sqlite3_errmsg(db);
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (!out.empty()) out += "\n";
    out += text ? reinterpret_cast<const char*>(text) : "<null>";
  }
  if (rc != SQLITE_DONE) out += std::string("\nstep failed: ") + sqlite3_errstr(rc);
  sqlite3_finalize(statement);
  return out;
}

}  // namespace vasktest

#endif  // VASK_TESTS_RELIABILITY_RELIABILITY_H_
