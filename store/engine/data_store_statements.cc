// The data store's statements: a caller's format compiled for one run, an
// own statement leased from those kept compiled for the session, the
// transaction opened before the first change, commit and rollback.
#include <sqlite3.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "store/engine/list_questions.h"
#include "store/engine/own_statements.h"
#include "store/engine/store_extras.h"
#include "store/system/sqlite_handles.h"
#include "vask/data_store.h"

namespace {

using vaski::Arg;
using vaski::KeptStatement;
using vaski::Lease;
using vaski::OwnStatement;
using vaski::Statement;
using vaski::StoreExtras;

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool changesData(const char* text) {
  // "INSERT OR REPLACE" starts with "INSERT " and counts as an insert.
  return startsWith(text, "INSERT ") || startsWith(text, "UPDATE ") || startsWith(text, "DELETE ");
}

// What a statement answers on a store that is not open, by its first word:
// a SELECT finds nothing, anything else gets the store's status.
int notOpenAnswer(const char* text, int status) {
  return startsWith(text, "SELECT") ? VASK_ERR_NOT_FOUND : status;
}

// Opens the session's transaction before a change when none is open,
// unless the store is told to open none by itself (suppressAutoBegin);
// VASK_OK or BEGIN's code.
int beginBeforeChange(VaskiDataStore& store, const char* text) {
  if (sqlite3_get_autocommit(store.db) != 0 && !store.suppressAutoBegin && changesData(text)) {
    return store.queryNR("BEGIN");
  }
  return VASK_OK;
}

// True when the values are as many and of the kinds the statement takes.
bool fitsStatement(const OwnStatement& own, const Arg* args, int count) {
  if (count != own.argCount) return false;
  for (int i = 0; i < count; ++i) {
    if (args[i].kind != own.args[i]) return false;
  }
  return true;
}

// The place the store keeps the statement compiled in; null without one
// (out of memory: the run compiles its own).
KeptStatement* keptPlace(StoreExtras* extras, const OwnStatement& own) {
  if (!extras) return nullptr;
  try {
    return &extras->statements[&own];
  } catch (...) {
    return nullptr;
  }
}

// Leases the statement kept compiled, once the transaction it needs is open.
int leaseKept(Lease& lease, KeptStatement& kept, int begin) {
  if (begin != VASK_OK) return begin;
  kept.inUse = true;
  lease.kept = &kept;
  lease.statement = kept.statement.get();
  return VASK_OK;
}

// Compiles the statement's bound form and leases it: kept in `kept` when
// that place is free, else owned for this run alone.
int leaseCompiled(Lease& lease, sqlite3* db, const OwnStatement& own, KeptStatement* kept,
                  int begin) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, own.bound, -1, &raw, nullptr);
  Statement compiled(raw);
  if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
  if (begin != VASK_OK) return begin;
  if (raw == nullptr) return VASK_ERR_DB;
  if (kept != nullptr && !kept->inUse) {
    kept->statement = std::move(compiled);
    kept->inUse = true;
    lease.kept = kept;
  } else {
    lease.own = std::move(compiled);
  }
  lease.statement = raw;
  return VASK_OK;
}

}  // namespace

int VaskiDataStore::prepare(sqlite3_stmt** statement, const char* format, va_list args) {
  return formatAndPrepare(statement, format, args, nullptr);
}

// Formats and compiles a caller's statement; *text, when given, receives
// the formatted text as a list question.
int VaskiDataStore::formatAndPrepare(sqlite3_stmt** statement, const char* format, va_list args,
                                     std::string* text) {
  if (statement == nullptr || format == nullptr) return VASK_ERR_INVALID_ARG;
  vaski::SqliteText formatted(sqlite3_vmprintf(format, args));
  if (!formatted) return VASK_ERR_NO_MEMORY;
  if (status != VASK_OK) return notOpenAnswer(formatted.get(), status);
  if (text != nullptr) vaski::formattedQuestion(*text, formatted.get());

  const int begin = beginBeforeChange(*this, formatted.get());
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, formatted.get(), static_cast<int>(std::strlen(formatted.get())),
                              statement, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
    return vaskiSQLiteErrorMap(rc);
  }
  if (begin != VASK_OK) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
    return begin;
  }
  return VASK_OK;
}

int VaskiDataStore::acquireFormatted(Lease& lease, const char* format, va_list args,
                                     std::string* question) {
  sqlite3_stmt* raw = nullptr;
  const int rc = formatAndPrepare(&raw, format, args, question);
  lease.own.reset(raw);
  lease.statement = raw;
  return rc;
}

int VaskiDataStore::acquireOwn(Lease& lease, const OwnStatement& own, const Arg* args, int count) {
  // A call that does not fit its statement is the library's own fault.
  if (!fitsStatement(own, args, count)) return VASK_ERR_DB;
  // The format's first characters are its own: the kind tests read them as
  // they would read the formatted text.
  if (status != VASK_OK) return notOpenAnswer(own.format, status);
  const int begin = beginBeforeChange(*this, own.format);
  KeptStatement* kept = keptPlace(extras_.get(), own);
  const int rc = kept != nullptr && kept->statement && !kept->inUse
                     ? leaseKept(lease, *kept, begin)
                     : leaseCompiled(lease, db, own, kept, begin);
  if (rc != VASK_OK) return rc;
  const int bound = vaski::bindOwn(lease.statement, args, count);
  if (bound != SQLITE_OK) return lease.finish(vaskiSQLiteErrorMap(bound), false);
  return VASK_OK;
}

int VaskiDataStore::runQuery(Lease& lease) {
  if (lease.statement == nullptr) return VASK_ERR_DB;  // stepping no statement
  for (;;) {
    const int step = sqlite3_step(lease.statement);
    if (step == SQLITE_ROW) continue;
    if (step == SQLITE_DONE) return lease.finish(VASK_OK, false);
    return lease.finish(vaskiSQLiteErrorMap(step), true);
  }
}

int VaskiDataStore::queryNR(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Lease lease;
  const int rc = acquireFormatted(lease, format, args, nullptr);
  va_end(args);
  return rc != VASK_OK ? rc : runQuery(lease);
}

int VaskiDataStore::ownNR(const OwnStatement& statement, const Arg* args, int count) {
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  return runQuery(lease);
}

int VaskiDataStore::commit() {
  if (status != VASK_OK) return VASK_OK;
  // Nothing pending: nothing to make durable either.
  if (sqlite3_get_autocommit(db) != 0) return VASK_OK;
  // Durable when it returns, its folder synced (durable_commits.h); a
  // failed sync answers VASK_ERR_IO.
  return queryNR("COMMIT");
}

int VaskiDataStore::rollback() {
  if (status != VASK_OK || sqlite3_get_autocommit(db) != 0) return VASK_OK;
  return queryNR("ROLLBACK");
}
