// How a reader waits for a store that a writer keeps locked.
#ifndef VASK_STORE_READ_WAIT_H_
#define VASK_STORE_READ_WAIT_H_

struct sqlite3;

namespace vaski {

// Waits for a lock by trying again every few milliseconds, up to the same
// 2000 ms in all as the writers' busy timeout. A writer committing in a
// tight loop leaves gaps of a millisecond or so; the growing sleeps of the
// default handler (up to 100 ms) keep missing them.
void pollWhileBusy(sqlite3* db);

}  // namespace vaski

#endif  // VASK_STORE_READ_WAIT_H_
