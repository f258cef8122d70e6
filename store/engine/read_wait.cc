#include "store/engine/read_wait.h"

#include <sqlite3.h>
#include <time.h>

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

// The pause before try number `tries` of one wait, and the pauses asked for
// before it. Counted in pauses asked for, as SQLite's own timeout counts
// its sleeps: the total stays bounded whatever the clock does.
long pauseBefore(bool committing, int tries) {
  return committing && tries < kCommitQuickTries ? kCommitPollMicros : kPollMicros;
}
long waitedBefore(bool committing, int tries) {
  if (!committing) return static_cast<long>(tries) * kPollMicros;
  if (tries <= kCommitQuickTries) return static_cast<long>(tries) * kCommitPollMicros;
  return kCommitQuickTries * kCommitPollMicros +
         static_cast<long>(tries - kCommitQuickTries) * kPollMicros;
}

// A connection holding the write lock waits only for readers to leave (to
// commit, or to spill changes); any other waits for a whole transaction of
// another connection.
int pollAgain(void* connection, int tries) {
  auto* db = static_cast<sqlite3*>(connection);
  const bool committing = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE;
  const long pauseMicros = pauseBefore(committing, tries);
  if (waitedBefore(committing, tries) + pauseMicros > kTotalWaitMicros) return 0;
  struct timespec pause = {0, pauseMicros * 1000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  return 1;
}

}  // namespace

namespace vaski {

void pollWhileBusy(sqlite3* db) { sqlite3_busy_handler(db, pollAgain, db); }

}  // namespace vaski
