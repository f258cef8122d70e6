// Who holds a lock on a database file: a look-up of the POSIX locks SQLite
// takes on its lock bytes. Built from the standard library and POSIX alone,
// so that programs that never link the library can use it too.
#ifndef VASK_TOOLS_LOCK_HOLDER_H_
#define VASK_TOOLS_LOCK_HOLDER_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace vasktools {

struct LockHolder {
  pid_t pid = 0;
  std::string program;  // as the system tells it, any bytes; empty when it does not
};

// The process holding a lock on the pending byte, the reserved byte or the
// shared range of the file at dbPath, looked at in that order; nothing when
// no other process holds one or the file cannot be opened.
//
// It opens and closes a descriptor of the file, which drops every POSIX lock
// this process holds on it: call it only while this process has no
// connection to the file open.
std::optional<LockHolder> findLockHolder(const std::string& dbPath);

// "process 1234 (vask-host)", or "process 1234" without a program name; the
// name escaped for a terminal.
std::string describeLockHolder(const LockHolder& holder);

// The store's database file below the support folder named by
// VASK_SUPPORT_DIR (default /var/lib), for programs that do not link the
// library and so cannot ask it.
std::string storeFileFromEnvironment();

}  // namespace vasktools

#endif  // VASK_TOOLS_LOCK_HOLDER_H_
