// Ownership of one session the library opened: closed on every way out.
#ifndef VASK_TOOLS_VASK_CLI_SESSION_H_
#define VASK_TOOLS_VASK_CLI_SESSION_H_

#include <sqlite3.h>
#include <vask/vask.h>

#include <utility>

namespace vaskcli {

class Session {
 public:
  explicit Session(vaskSession* session = nullptr) : session_(session) {}
  ~Session() { close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session's SQLite connection, for the tool's own statements.
  sqlite3* db() const { return vaskSessionDatabase(session_); }

  // Closes the session now; the library's result of the close.
  int close() { return session_ ? vaskCloseSession(std::exchange(session_, nullptr)) : VASK_OK; }

 private:
  vaskSession* session_;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_SESSION_H_
