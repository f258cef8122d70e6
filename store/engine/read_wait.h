// How a session waits for a store that another connection keeps locked.
#ifndef VASK_STORE_ENGINE_READ_WAIT_H_
#define VASK_STORE_ENGINE_READ_WAIT_H_

struct sqlite3;

namespace vaski {

// Waits for a lock by trying again every millisecond (a commit waiting for
// readers to leave: every 100 microseconds at first), up to the store's
// busy timeout of 2000 ms of real time in all (the monotonic clock). A writer committing in a tight
// loop, or many installers committing in turn, leave gaps of a millisecond
// or so; the growing sleeps of SQLite's own handler (up to 100 ms) keep
// missing them. Set on every connection to the store, readers' and
// writers' alike.
void pollWhileBusy(sqlite3* db);

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_READ_WAIT_H_
