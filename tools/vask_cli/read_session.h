// A read-only session on the store whose reads all see one committed state:
// opened through the library, which creates and changes nothing for it, with
// one read transaction around everything read through it.
#ifndef VASK_TOOLS_VASK_CLI_READ_SESSION_H_
#define VASK_TOOLS_VASK_CLI_READ_SESSION_H_

#include <sqlite3.h>

#include "vask_cli/session.h"

namespace vaskcli {

// How a read session that cannot start is told.
struct ReadOpening {
  const char* noStore;  // what was attempted, when there is no store file
  const char* refused;  // ... when the library refuses the open
  // A refused open is told from what is in the store's place (storeRefused).
  bool namesWhatIsThere;
  const char* begin;  // ... when the read transaction cannot start
};

class ReadSession {
 public:
  // Throws Failure: noStore for a missing store file, the refusal, or the
  // failed start of the read.
  explicit ReadSession(const ReadOpening& opening);
  // Nothing here writes: ending the read has nothing to report.
  ~ReadSession();
  ReadSession(const ReadSession&) = delete;
  ReadSession& operator=(const ReadSession&) = delete;

  sqlite3* db() const { return db_; }

 private:
  Session session_;
  sqlite3* db_ = nullptr;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_READ_SESSION_H_
