/*
 * Carries one SQL statement from prepare through bound values and steps to typed columns. A failed
 * prepare is only stored: bind() then does nothing, and step() throws the stored code while
 * stepCode() returns it. Column readers are for use after a step that gave a row. selectRows()
 * takes the non-throwing path throughout and reports by result code.
 */
#include "vask_cli/statement.h"

#include "vask_cli/results.h"

namespace vaskcli {

Statement::Statement(sqlite3* db, const char* sql, std::string doing)
    : prepareCode_(SQLITE_OK), doing_(std::move(doing)) {
  sqlite3_stmt* raw = nullptr;
  prepareCode_ = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  statement_.reset(raw);
  // SQL that is empty or only a comment prepares successfully but yields no statement. Storing a
  // failure here keeps the rule that SQLITE_OK means there is a statement to step.
  if (prepareCode_ == SQLITE_OK && raw == nullptr) prepareCode_ = SQLITE_MISUSE;
}

void Statement::fail(int sqliteCode) const { throw Failure(doing_, resultCodeFor(sqliteCode)); }

void Statement::bind(int index, const std::string& text) {
  // Without a statement there is nothing to bind to; returning quietly leaves the prepare failure
  // for step() to report.
  if (!statement_) return;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so text may be a temporary that is gone before
  // the first step.
  int rc = sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(rc);
}

void Statement::bind(int index, std::int64_t value) {
  if (!statement_) return;
  int rc = sqlite3_bind_int64(statement_.get(), index, value);
  if (rc != SQLITE_OK) fail(rc);
}

bool Statement::step() {
  if (prepareCode_ != SQLITE_OK) fail(prepareCode_);
  const int rc = stepCode();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

int Statement::stepCode() {
  if (prepareCode_ != SQLITE_OK) return prepareCode_;
  return sqlite3_step(statement_.get());
}

int Statement::columnCount() const { return sqlite3_column_count(statement_.get()); }

bool Statement::readText(int column, std::string& into) const {
  const unsigned char* value = sqlite3_column_text(statement_.get(), column);
  if (value == nullptr) {
    // NULL, or no memory for the text: only the first is an answer.
    if (sqlite3_column_type(statement_.get(), column) != SQLITE_NULL) return false;
    into.clear();
    return true;
  }
  // The byte count is asked for after the text, because fetching the text may convert the value
  // and change its length. Using the count keeps embedded NULs.
  into.assign(reinterpret_cast<const char*>(value),
              static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
  return true;
}

std::string Statement::text(int column) const {
  std::string value;
  text(column, value);
  return value;
}

void Statement::text(int column, std::string& into) const {
  if (!readText(column, into)) fail(SQLITE_NOMEM);
}

std::optional<std::string> Statement::nullableText(int column) const {
  // text() turns SQL NULL into an empty string, so NULL has to be told apart before it is called.
  if (isNull(column)) return std::nullopt;
  return text(column);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

std::optional<std::int64_t> Statement::nullableInteger(int column) const {
  // SQLite reads NULL as the integer 0, so without this test an absent number would look like a
  // stored zero.
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

bool Statement::cell(int column, std::optional<std::string>& into) const {
  if (isNull(column)) {
    into.reset();
    return true;
  }
  // An existing string is kept, so a caller that reuses into for many rows also reuses its
  // storage.
  if (!into) into.emplace();
  return readText(column, *into);
}

std::vector<Row> selectRows(sqlite3* db, const std::string& sql, int* code) {
  std::vector<Row> rows;
  // The empty description never reaches a Failure: this function calls only members that return
  // codes.
  Statement statement(db, sql.c_str(), std::string());
  *code = statement.prepareCode();
  if (*code != SQLITE_OK) return rows;
  int step;
  while ((step = statement.stepCode()) == SQLITE_ROW) {
    Row row;
    const int columns = statement.columnCount();
    for (int column = 0; column < columns; ++column) {
      std::optional<std::string> value;
      if (!statement.cell(column, value)) {
        *code = SQLITE_NOMEM;
        // The row in progress is dropped; the complete rows before it are still returned with the
        // error code.
        return rows;
      }
      row.push_back(std::move(value));
    }
    rows.push_back(std::move(row));
  }
  *code = step == SQLITE_DONE ? SQLITE_OK : step;
  return rows;
}

}  // namespace vaskcli
