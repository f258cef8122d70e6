// One prepared statement on a connection: bound values, rows read as typed
// columns, and any failure thrown as Failure; and, for statements whose
// failures are answers (a damaged file), whole rows of texts with SQLite's
// result.
#ifndef VASK_TOOLS_VASK_CLI_STATEMENT_H_
#define VASK_TOOLS_VASK_CLI_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vaskcli {

class Statement {
 public:
  // Prepares sql on db. A failure is kept and thrown by the first step(),
  // so that callers that must tell failures apart can read prepareCode().
  // doing is what a thrown Failure says was attempted.
  Statement(sqlite3* db, const char* sql, std::string doing);

  // SQLite's result of the prepare (SQLITE_OK, SQLITE_NOTADB, ...).
  int prepareCode() const { return prepareCode_; }

  void bind(int index, const std::string& text);
  void bind(int index, std::int64_t value);

  // True for a row, false when the statement is done. Any other result is
  // thrown as Failure("doing", the matching result code).
  bool step();
  // The same without throwing: SQLITE_ROW, SQLITE_DONE or the failure.
  int stepCode();

  // Columns of the current row. Texts keep every byte, NUL included.
  int columnCount() const;
  std::string text(int column) const;
  // The same into a string that keeps its storage from row to row.
  void text(int column, std::string& into) const;
  std::optional<std::string> nullableText(int column) const;
  bool isNull(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> nullableInteger(int column) const;

  // The cell as text, nullopt for SQL NULL; false when SQLite had no memory
  // for the text.
  bool cell(int column, std::optional<std::string>& into) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
  };

  // False when SQLite had no memory for the text; into is then untouched.
  bool readText(int column, std::string& into) const;
  [[noreturn]] void fail(int sqliteCode) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  int prepareCode_;
  std::string doing_;
};

// A row of texts; SQL NULL is nullopt.
using Row = std::vector<std::optional<std::string>>;

// Runs one statement and returns its rows. *code receives the SQLite result
// (SQLITE_OK when every row was read).
std::vector<Row> selectRows(sqlite3* db, const std::string& sql, int* code);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STATEMENT_H_
