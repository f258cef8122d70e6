// One prepared statement on the session's connection: bound values, rows
// read as typed columns, and any failure thrown as Failure.
#ifndef VASK_TOOLS_VASK_CLI_STATEMENT_H_
#define VASK_TOOLS_VASK_CLI_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vaskcli {

class Statement {
 public:
  // Prepares sql on db. A failure is kept and thrown by the first step(),
  // so that callers that must tell failures apart can read prepareCode().
  Statement(sqlite3* db, const char* sql, std::string doing);

  // SQLite's result of the prepare (SQLITE_OK, SQLITE_NOTADB, ...).
  int prepareCode() const { return prepareCode_; }

  void bind(int index, const std::string& text);
  void bind(int index, std::int64_t value);

  // True for a row, false when the statement is done. Any other result is
  // thrown as Failure("doing", the matching result code).
  bool step();

  // Columns of the current row. Texts keep every byte, NUL included.
  std::string text(int column) const;
  // The same into a string that keeps its storage from row to row.
  void text(int column, std::string& into) const;
  std::optional<std::string> nullableText(int column) const;
  bool isNull(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> nullableInteger(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };

  [[noreturn]] void fail(int sqliteCode) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  int prepareCode_;
  std::string doing_;
};

// The result code the library gives for an SQLite result.
int resultCodeFor(int sqliteCode);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STATEMENT_H_
