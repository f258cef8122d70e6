#include "vask_cli/statement.h"

#include <vask/data_store.h>

#include "vask_cli/results.h"

namespace vaskcli {

int resultCodeFor(int sqliteCode) { return vaskiSQLiteErrorMap(sqliteCode & 0xff); }

Statement::Statement(sqlite3* db, const char* sql, std::string doing)
    : db_(db), prepareCode_(SQLITE_OK), doing_(std::move(doing)) {
  sqlite3_stmt* raw = nullptr;
  prepareCode_ = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  statement_.reset(raw);
  if (prepareCode_ == SQLITE_OK && raw == nullptr) prepareCode_ = SQLITE_MISUSE;
}

void Statement::fail(int sqliteCode) const { throw Failure(doing_, resultCodeFor(sqliteCode)); }

void Statement::bind(int index, const std::string& text) {
  if (!statement_) return;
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
  int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

std::string Statement::text(int column) const {
  std::string value;
  text(column, value);
  return value;
}

void Statement::text(int column, std::string& into) const {
  const unsigned char* value = sqlite3_column_text(statement_.get(), column);
  if (value == nullptr) {
    // NULL, or no memory for the text: only the first is an answer.
    if (sqlite3_errcode(db_) == SQLITE_NOMEM) fail(SQLITE_NOMEM);
    into.clear();
    return;
  }
  into.assign(reinterpret_cast<const char*>(value),
              static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
}

std::optional<std::string> Statement::nullableText(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

std::optional<std::int64_t> Statement::nullableInteger(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

}  // namespace vaskcli
