#include "store/read_wait.h"

#include <sqlite3.h>
#include <time.h>

#include <cerrno>

namespace {

constexpr int kTotalWaitMs = 2000;
constexpr int kPollMs = 2;

// Counted in tries, as SQLite's own timeout counts its requested sleeps:
// the total stays bounded whatever the clock does.
int pollAgain(void*, int tries) {
  if (tries >= kTotalWaitMs / kPollMs) return 0;
  struct timespec pause = {0, kPollMs * 1000000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  return 1;
}

}  // namespace

namespace vaski {

void pollWhileBusy(sqlite3* db) { sqlite3_busy_handler(db, pollAgain, nullptr); }

}  // namespace vaski
