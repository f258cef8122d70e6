#include "store/engine/read_wait.h"

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr long kTotalWaitMicros = 2000L * 1000;
constexpr long kPollMicros = 1000;
// A writer waiting for another's whole transaction tries every
// millisecond: sixteen installers committing in turn got through at the
// rate SQLite's own timeout gives, where 2 ms lost a fifth of it. A commit
// waits only for the readers of the moment to finish a statement, which
// takes microseconds: its first tries come sooner still, then it settles to
// the millisecond in case a reader holds a long read.
constexpr long kCommitPollMicros = 100;
constexpr int kCommitQuickTries = 100;

// The pause before try number `tries` of one wait.
long pauseBefore(bool committing, int tries) {
  return committing && tries < kCommitQuickTries ? kCommitPollMicros : kPollMicros;
}

long microsSince(const struct timespec& start) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000L;
}

// The wait this thread is in: SQLite calls the handler of one wait from the
// thread that waits, with tries counting up from 0, and nothing else runs
// on that thread in between. Any other call (another connection, tries
// starting again, or a count that does not follow on) begins a new wait.
struct Wait {
  const sqlite3* db = nullptr;
  int nextTries = -1;
  struct timespec start = {0, 0};
};
thread_local Wait currentWait;

// The budget is real time, measured on the monotonic clock from the first
// try: the pauses asked for are only the least a sleep takes, and counting
// them let a wait of 2000 pauses run past 2.2 s on a busy machine. The
// last pause is cut to what is left, so the answer comes within the budget
// and one pause. A connection holding the write lock waits only for readers to leave (to
// commit, or to spill changes); any other waits for a whole transaction of
// another connection.
int pollAgain(void* connection, int tries) {
  auto* db = static_cast<sqlite3*>(connection);
  Wait& wait = currentWait;
  if (wait.db != db || tries == 0 || tries != wait.nextTries) {
    wait.db = db;
    ::clock_gettime(CLOCK_MONOTONIC, &wait.start);
  }
  const long left = kTotalWaitMicros - microsSince(wait.start);
  if (left <= 0) {
    wait.nextTries = -1;
    return 0;
  }
  const bool committing = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE;
  const long pauseMicros = std::min(pauseBefore(committing, tries), left);
  struct timespec pause = {0, pauseMicros * 1000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  wait.nextTries = tries + 1;
  return 1;
}

}  // namespace

namespace vaski {

void pollWhileBusy(sqlite3* db) { sqlite3_busy_handler(db, pollAgain, db); }

}  // namespace vaski
