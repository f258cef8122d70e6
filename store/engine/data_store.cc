#include "vask/data_store.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/engine/answer_memory.h"
#include "store/engine/carver.h"
#include "store/engine/handed_texts.h"
#include "store/engine/lookup_indexes.h"
#include "store/engine/own_statements.h"
#include "store/engine/own_steps.h"
#include "store/engine/read_wait.h"
#include "store/engine/static_results.h"
#include "store/system/durable_commits.h"
#include "store/system/location.h"
#include "store/system/sqlite_handles.h"
#include "store/system/store_access.h"
#include "store/system/store_folder_guard.h"
#include "vask/file_helpers.h"
#include "vask/store_layout.h"

namespace vaski {

// An own statement kept compiled for the session.
struct KeptStatement {
  Statement statement;
  bool inUse = false;  // stepping now: a second use compiles its own
};

struct StoreExtras {
  bool readOnly = false;
  bool accessAsSet = false;  // the open found owner and modes as the reset sets them
  unsigned accessReset = 0;  // the folder mode the constructor's access reset sets; 0: none
  std::unordered_map<const OwnStatement*, KeptStatement> statements;
  Carver carver;
  HandedTexts texts;     // single values and record cells
  AnswerMemory answers;  // the cells of the latest lists
  std::string question;  // the latest list question, built in place
  vaski::Cells cells;    // the latest list's cells, while it is read
};

// A statement ready to step: one kept compiled, or one owned for this run
// alone. Whatever way the run ends, a kept statement is reset and loses its
// bindings, so that it holds no lock and no caller's text.
struct Lease {
  sqlite3_stmt* statement = nullptr;
  KeptStatement* kept = nullptr;
  Statement own;

  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { finish(VASK_OK, false); }

  // The code that counts once the run is over. A statement whose step
  // failed is finalized rather than kept, as an uncached one would be.
  int finish(int code, bool stepFailed) noexcept {
    if (kept != nullptr) {
      KeptStatement* entry = kept;
      kept = nullptr;
      statement = nullptr;
      entry->inUse = false;
      if (stepFailed) return finalizeStatement(entry->statement, code);
      code = endedWith(sqlite3_reset(entry->statement.get()), code);
      sqlite3_clear_bindings(entry->statement.get());
      return code;
    }
    statement = nullptr;
    return own ? finalizeStatement(own, code) : code;
  }
};

}  // namespace vaski

namespace {

using vaski::Arg;
using vaski::ArgKind;
using vaski::Cell;
using vaski::KeptStatement;
using vaski::Lease;
using vaski::OwnStatement;
using vaski::Statement;
using vaski::StoreExtras;

constexpr const char* kSchemaVersionQuery =
    "SELECT value FROM pcd_meta WHERE key = 'schema_version'";

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool changesData(const char* text) {
  // "INSERT OR REPLACE" starts with "INSERT " and counts as an insert.
  return startsWith(text, "INSERT ") || startsWith(text, "UPDATE ") || startsWith(text, "DELETE ");
}

// Reads a number the way atoi does (leading blanks, optional sign, digits),
// clamped to int instead of overflowing.
int leadingInt(const char* text) {
  if (text == nullptr) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  long long value = 0;
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    value = value * 10 + (*text++ - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
    }
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The file's schema version as last committed, read on the connection
// itself; 0 when it holds none.
int storedVersion(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, kSchemaVersionQuery, -1, &raw, nullptr);
  const Statement statement(raw);
  if (!statement || sqlite3_step(raw) != SQLITE_ROW) return 0;
  return leadingInt(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
}

// True only when the file is known to hold a table: one whose tables
// cannot even be counted is not opened with the schema it seems to have.
bool holdsTables(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &raw, nullptr);
  const Statement statement(raw);
  return statement && sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_int(raw, 0) > 0;
}

// Takes the write lock for a schema version: VASK_OK, VASK_ERR_BUSY past
// the wait, or another code when the file may not be written here (the
// version is then tried without the lock, as on any file).
int holdWriteLock(sqlite3* db) {
  const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return VASK_OK;
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return vaskiSQLiteErrorMap(rc);
}

// The decimal digits of a number, as SQLite writes them, at the end of
// `digits` (a zero after them); answers where they start.
constexpr int kDigitsSize = 24;
const char* decimal(long long value, char (&digits)[kDigitsSize]) {
  int at = kDigitsSize - 1;
  digits[at] = '\0';
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = '-';
  return digits + at;
}

std::size_t digitsLength(const char* start, const char (&digits)[kDigitsSize]) {
  return static_cast<std::size_t>(digits + kDigitsSize - 1 - start);
}

// The text naming an own statement's question: the statement's address,
// then each value, a text with its length first so that no two argument
// lists read alike. False when it cannot be had.
bool ownQuestion(std::string& question, const OwnStatement& statement, const Arg* args,
                 int count) noexcept {
  try {
    const OwnStatement* address = &statement;
    question.assign(reinterpret_cast<const char*>(&address), sizeof address);
    for (int i = 0; i < count; ++i) {
      char digits[kDigitsSize];
      if (args[i].kind == ArgKind::kText) {
        const char* text = args[i].text != nullptr ? args[i].text : "(NULL)";
        const std::size_t length = std::strlen(text);
        const char* start = decimal(static_cast<long long>(length), digits);
        question += 't';
        question.append(start, digitsLength(start, digits));
        question += ':';
        question.append(text, length);
      } else {
        const char* start = decimal(args[i].number, digits);
        question += args[i].kind == ArgKind::kInt ? 'i' : 'l';
        question.append(start, digitsLength(start, digits));
      }
    }
    return true;
  } catch (...) {
    question.clear();
    return false;
  }
}

// A caller's question is its formatted text, after zero bytes where an own
// statement's address stands.
bool formattedQuestion(std::string& question, const char* text) noexcept {
  try {
    question.assign(sizeof(void*), '\0');
    question += text;
    return true;
  } catch (...) {
    question.clear();
    return false;
  }
}

}  // namespace

VaskiDataStore::VaskiDataStore()
    : status(kVaskiStatusClosed),
      db(nullptr),
      suppressAutoBegin(false),
      schemas(nullptr),
      checkSchema(false),
      type(kSchemaTypeVask),
      extras_(new (std::nothrow) StoreExtras()) {}

VaskiDataStore::VaskiDataStore(const std::string& dirPathArg, const std::string& fileNameArg,
                               const char*** schemasArg, bool worldWritable, bool keepAccess,
                               schemaType typeArg)
    : status(kVaskiStatusClosed),
      db(nullptr),
      suppressAutoBegin(false),
      schemas(schemasArg),
      checkSchema(true),
      type(typeArg),
      extras_(new (std::nothrow) StoreExtras()) {
  // Nothing is thrown out of the constructor: every failure is its status.
  try {
    dirPath = dirPathArg;
    fileName = fileNameArg;
  } catch (...) {
    status = VASK_ERR_NO_MEMORY;
    return;
  }
  // The guard may give a folder others could write the mode the reset
  // gives it anyway, before it looks inside.
  if (extras_ && !keepAccess) {
    extras_->accessReset = worldWritable ? vaski::kSharedStoreFolderMode : vaski::kStoreFolderMode;
  }
  status = dbOpen();
  if (status != VASK_OK || keepAccess) return;
  try {
    // The reset is skipped only when the guard saw both already as it
    // would leave them.
    const bool alreadySet = !worldWritable && extras_ && extras_->accessAsSet;
    if (!alreadySet) vaskiSetDbAccess(dirPath, fileName, worldWritable);
  } catch (...) {
    // Owner and modes may not have been set: the store is not handed out.
    dbClose();
    status = VASK_ERR_NO_MEMORY;
  }
}

VaskiDataStore::~VaskiDataStore() {
  dbClose();
  // A connection set by hand on a store that never opened is still owned.
  if (db != nullptr) {
    if (extras_) extras_->statements.clear();
    vaski::closeConnection(db);
    db = nullptr;
  }
}

namespace {

// The super-user's way to the file: every folder from "/" down is examined
// through the descriptor the walk holds, whatever folder this is and
// however it is spelled.
int secureThroughGuard(vaski::StoreFolderGuard& guard, const std::string& dirPath,
                       const std::string& fileName, bool readOnly, const char*** schemas,
                       StoreExtras* extras, std::string& resolved) {
  vaski::GuardOptions options;
  options.mayChange = !readOnly;
  options.schemas = schemas;
  options.resetMode = extras ? extras->accessReset : 0;
  const int rc = guard.open(dirPath, fileName, options);
  if (rc != VASK_OK) return rc;
  resolved = guard.databasePath();
  if (extras) extras->accessAsSet = guard.accessAsSet();
  return VASK_OK;
}

// Everyone else's way to the file at `path`, with the missing folders made
// for a writer. The store root is group-writable: a symbolic link planted
// in the folder's or the file's place would make root create or write a
// database wherever it points. Links further up the path are the machine's
// own and stay usable.
int secureByPath(const std::string& dirPath, const std::string& fileName, const std::string& path,
                 bool readOnly, std::string& resolved) {
  if (vaski::isSymbolicLink(dirPath) || vaski::isSymbolicLink(path)) return VASK_ERR_ACCESS;
  // Existence first: another process may create the file between two
  // looks, which must not read as "something else is in its place".
  if (vaskiPathExists(path)) {
    if (!vaskiFileExists(path)) return VASK_ERR_FAILED;
  } else if (readOnly) {
    return VASK_ERR_NOT_FOUND;
  } else {
    int rc = vaskiCreatePath(dirPath);
    if (rc != VASK_OK) return rc;
  }
  // The resolved path keeps a link swapped in since the check from being
  // followed.
  if (!vaski::resolvedStorePath(dirPath, fileName, resolved)) return VASK_ERR_ACCESS;
  return VASK_OK;
}

// Opens the secured file into `db`, read-only by itself when the file may
// not be written, with the guard's folder handed over and the lock waits
// polled; a file of another owner, read as an image, runs nothing before its
// schema is known.
// A failure leaves `db` closed and null.
int openWithBusyHandling(const std::string& resolved, bool readOnly, vaski::StoreFolderGuard& guard,
                         bool guarded, const char*** schemas, sqlite3*& db) {
  sqlite3* raw = nullptr;
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(resolved.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW | guard.openFlags(),
                           guard.vfs());
  db = raw;
  if (rc != SQLITE_OK) {
    vaski::closeConnection(db);
    db = nullptr;
    return vaskiSQLiteErrorMap(rc);
  }
  rc = guard.handTo(db);
  if (rc != VASK_OK) {
    vaski::closeConnection(db);
    db = nullptr;
    return rc;
  }
  // Readers and writers alike poll for a lock within the 2000 ms: many
  // installers committing in turn free it for moments that SQLite's
  // growing sleeps keep missing.
  vaski::pollWhileBusy(db);
  rc = guarded ? guard.admit(db, schemas) : VASK_OK;
  if (rc == VASK_OK) rc = vaski::makeCommitsDurable(db);
  if (rc != VASK_OK) {
    vaski::closeConnection(db);
    db = nullptr;
    return rc;
  }
  return VASK_OK;
}

// Runs a one-value statement and reads its answer as a number (0 when
// there is none); answers the statement's code.
int readNumber(VaskiDataStore& store, const char* statement, int* number) {
  const char* value = nullptr;
  const int rc = store.querySingle(&value, statement);
  *number = rc == VASK_OK ? leadingInt(value) : 0;
  return rc;
}

// The newest version a schema set is brought to.
int currentVersion(schemaType type) {
  return (type == kSchemaTypeMediaDb || type == kSchemaTypePdb) ? 1 : kVaskiNewestSchemaVersion;
}

// What one version's step leaves the open to do.
enum class VersionStep {
  kNext,      // applied, or found applied: on to the next version
  kOpenAsIs,  // the file keeps the schema it has and is used so
  kFailed,    // the open fails with the step's code
};

// Applies `version` to a file that held `stored`, racing other openers:
// installers starting together race to bring a new file up to date. Under
// the write lock the version read is the last committed one: a version
// another opener applied meanwhile is not loaded again. Sets *brought when
// this open applied it, *failure with kFailed.
VersionStep applyVersion(VaskiDataStore& store, int version, int stored, bool* brought,
                         int* failure) {
  const int held = holdWriteLock(store.db);
  if (held == VASK_OK) {
    if (storedVersion(store.db) >= version) {
      // Nothing was written: ending it only lets go of the lock.
      sqlite3_exec(store.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return VersionStep::kNext;
    }
  } else if (held == VASK_ERR_BUSY) {
    // The lock stayed taken past the timeout. A file that holds no table
    // yet is no store to open: busy, not failed.
    if (version == stored + 1 && holdsTables(store.db)) return VersionStep::kOpenAsIs;
    *failure = VASK_ERR_BUSY;
    return VersionStep::kFailed;
  }
  const int loaded = store.loadSchema(version);
  if (loaded == VASK_OK) *brought = true;
  // Without the lock (a file this process may not write) another opener
  // may still have been first.
  int now = 0;
  if (loaded != VASK_OK && held != VASK_OK &&
      readNumber(store, kSchemaVersionQuery, &now) == VASK_OK && now >= version) {
    return VersionStep::kNext;
  }
  // A commit that failed to reach the disk (a sync failed) may or may not
  // be there: no open stands on it.
  if (loaded == VASK_ERR_IO) {
    *failure = loaded;
    return VersionStep::kFailed;
  }
  if (loaded != VASK_OK) {
    // The file keeps the schema it has (a read-only file, a set without
    // version bookkeeping); only a later version's failure is fatal. A
    // file left without any table was never made: that open failed, unless
    // another process made the schema meanwhile.
    if (version == stored + 1 && holdsTables(store.db)) return VersionStep::kOpenAsIs;
    *failure = loaded;
    return VersionStep::kFailed;
  }
  return VersionStep::kNext;
}

// Reads the file's versions and loads the missing ones on the open store;
// a failure closes it.
int bringToCurrentVersion(VaskiDataStore& store, bool readOnly) {
  const int current = currentVersion(store.type);
  int stored = 0;
  int last = readNumber(store, kSchemaVersionQuery, &stored);
  int compat = 0;
  if (last == VASK_OK) {
    last = readNumber(
        store, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'", &compat);
  }
  // A file that cannot be read at all (not a database, damaged, locked past
  // the timeout) is not an empty file: say so instead of opening it.
  if (last != VASK_OK && last != VASK_ERR_DB && last != VASK_ERR_NOT_FOUND) {
    store.dbClose();
    return last;
  }
  if (compat > current) {
    store.dbClose();
    return VASK_ERR_INCOMPATIBLE;
  }
  // A reader takes the file as it is, old versions and all.
  if (readOnly) return VASK_OK;
  // A stored version at or near INT_MAX must not overflow the count.
  const int first = stored < current ? stored + 1 : current + 1;
  bool brought = false;  // this open made the file or raised its version
  for (int version = first; version <= current; ++version) {
    int failure = VASK_OK;
    const VersionStep step = applyVersion(store, version, stored, &brought, &failure);
    if (step == VersionStep::kOpenAsIs) return VASK_OK;
    if (step == VersionStep::kFailed) {
      store.dbClose();
      return failure;
    }
  }
  if (stored >= current && last != VASK_OK) {
    store.dbClose();
    return last;
  }
  // A file already at its version is left exactly as it is. The indexes
  // are the open's too: an index commit whose sync failed fails the open.
  const int indexed = brought ? vaski::createLookupIndexes(store) : VASK_OK;
  if (indexed != VASK_OK) {
    store.dbClose();
    return indexed;
  }
  return VASK_OK;
}

}  // namespace

int VaskiDataStore::dbOpen() {
  const bool readOnly = isReadOnly();
  try {
    std::string path;
    if (!vaskiPathAppend(dirPath, fileName, path)) {
      // Too long to join, or no memory to join it with.
      return dirPath.size() + fileName.size() > vaski::kMaxAppendLength ? VASK_ERR_INVALID_ARG
                                                                        : VASK_ERR_NO_MEMORY;
    }
    vaski::StoreFolderGuard guard;
    std::string resolved;
    if (extras_) extras_->accessAsSet = false;
    const bool guarded = vaski::StoreFolderGuard::applies();
    int rc = guarded ? secureThroughGuard(guard, dirPath, fileName, readOnly, schemas,
                                          extras_.get(), resolved)
                     : secureByPath(dirPath, fileName, path, readOnly, resolved);
    if (rc != VASK_OK) return rc;
    rc = openWithBusyHandling(resolved, readOnly, guard, guarded, schemas, db);
    if (rc != VASK_OK) return rc;
    status = VASK_OK;
    if (!checkSchema) return VASK_OK;
    return bringToCurrentVersion(*this, readOnly);
  } catch (...) {
    dbClose();
    return VASK_ERR_NO_MEMORY;
  }
}

int VaskiDataStore::dbOpenReadOnly() {
  if (!extras_) return VASK_ERR_NO_MEMORY;  // could not be told apart from a writer
  extras_->readOnly = true;
  return dbOpen();
}

bool VaskiDataStore::isReadOnly() const { return extras_ && extras_->readOnly; }

bool VaskiDataStore::markReadOnly() {
  if (!extras_) return false;
  extras_->readOnly = true;
  return true;
}

int VaskiDataStore::loadSchema(int version) {
  if (db == nullptr) return VASK_ERR_FAILED;
  if (version < 1) return VASK_ERR_INVALID_ARG;
  if (schemas == nullptr) return VASK_ERR_MISSING;
  for (int i = 0; i < version - 1; ++i) {
    if (schemas[i] == nullptr) return VASK_ERR_MISSING;
  }
  const char** statements = schemas[version - 1];
  if (statements == nullptr) return VASK_ERR_MISSING;

  queryNR("BEGIN");
  for (const char** statement = statements; *statement != nullptr; ++statement) {
    if (queryNR(*statement) != VASK_OK) {
      queryNR("ROLLBACK");
      return VASK_ERR_FAILED;
    }
  }
  int rc = queryNR("COMMIT");
  // A version is applied whole or not at all, also when the commit fails.
  if (rc != VASK_OK && !sqlite3_get_autocommit(db)) queryNR("ROLLBACK");
  return rc;
}

namespace {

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
  if (text != nullptr) formattedQuestion(*text, formatted.get());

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

const char* VaskiDataStore::columnText(sqlite3_stmt* statement, int column, bool* failed) {
  const char* text = nullptr;
  std::size_t length = 0;
  char digits[kDigitsSize];
  const int kind = sqlite3_column_type(statement, column);
  if (kind == SQLITE_NULL) return nullptr;
  if (kind == SQLITE_INTEGER) {
    // The digits SQLite would give, written here: SQLite would allocate a
    // text of its own for them.
    text = decimal(sqlite3_column_int64(statement, column), digits);
    length = digitsLength(text, digits);
  } else {
    text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // A null text for a non-NULL value means SQLite ran out of memory.
    if (text == nullptr) {
      *failed = true;
      return nullptr;
    }
    length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  }
  const char* copy = nullptr;
  if (extras_) {
    copy = extras_->texts.share(extras_->carver, pool, text, length);
  } else if (char* block = static_cast<char*>(pool.malloc(length + 1))) {
    std::memcpy(block, text, length);
    block[length] = '\0';
    copy = block;
  }
  if (copy == nullptr) *failed = true;
  return copy;
}

int VaskiDataStore::runSingle(Lease& lease, const char** value) {
  *value = nullptr;
  if (lease.statement == nullptr) return VASK_ERR_DB;
  const int step = sqlite3_step(lease.statement);
  if (step == SQLITE_ROW) {
    bool failed = false;
    *value = columnText(lease.statement, 0, &failed);
    return lease.finish(failed ? VASK_ERR_NO_MEMORY : VASK_OK, false);
  }
  if (step == SQLITE_DONE) return lease.finish(VASK_ERR_NOT_FOUND, false);
  return lease.finish(vaskiSQLiteErrorMap(step), true);
}

int VaskiDataStore::querySingle(const char** value, const char* format, ...) {
  if (value == nullptr) return VASK_ERR_INVALID_ARG;
  *value = vaski::kEmptyString;
  va_list args;
  va_start(args, format);
  Lease lease;
  const int rc = acquireFormatted(lease, format, args, nullptr);
  va_end(args);
  return rc != VASK_OK ? rc : runSingle(lease, value);
}

int VaskiDataStore::ownSingle(const char** value, const OwnStatement& statement, const Arg* args,
                              int count) {
  if (value == nullptr) return VASK_ERR_INVALID_ARG;
  *value = vaski::kEmptyString;
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  return runSingle(lease, value);
}

namespace {

// True when the pool text `earlier` holds exactly the `length` bytes at
// `text`. The earlier text is read no further than its terminator.
inline bool sameText(const char* earlier, const char* text, std::size_t length) {
  if (std::strncmp(earlier, text, length) != 0) return false;
  // A zero inside `text` would have ended the comparison early.
  if (std::memchr(text, '\0', length) != nullptr) return false;
  return earlier[length] == '\0';
}

// One cell of a list row: the text the list handed out last time at the
// same place (give or take the rows that came or went before it, which
// *shift follows) when it reads the same, else a new copy of the pool.
// Sets *failed when the text cannot be had.
Cell listCell(sqlite3_stmt* statement, int column, const vaski::Cells* before, std::size_t at,
              std::ptrdiff_t* shift, vaski::Carver* carver, VaskiPool& pool, bool* failed) {
  // The text first: a list's columns hold texts, and asking for the type
  // as well would cost each cell one more call into SQLite.
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) {
    // A null text for a non-NULL value means SQLite ran out of memory.
    if (sqlite3_column_type(statement, column) != SQLITE_NULL) *failed = true;
    return nullptr;
  }
  const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  if (before != nullptr) {
    // The earlier texts of a long list are far from the cache: ask for the
    // one a few rows on while this one is compared.
    const std::size_t ahead = at + static_cast<std::size_t>(*shift) + 8;
    if (ahead < before->size()) __builtin_prefetch((*before)[ahead]);
    // Where it stood before, then one further (a row went or moved away),
    // then one nearer (a row came).
    for (const std::ptrdiff_t step : {0, 1, -1}) {
      const std::ptrdiff_t place = static_cast<std::ptrdiff_t>(at) + *shift + step;
      if (place < 0 || place >= static_cast<std::ptrdiff_t>(before->size())) continue;
      const Cell earlier = (*before)[static_cast<std::size_t>(place)];
      if (earlier != nullptr && sameText(earlier, text, length)) {
        *shift += step;
        return earlier;
      }
    }
  }
  char* copy = static_cast<char*>(carver != nullptr ? carver->carve(pool, length + 1)
                                                    : pool.malloc(length + 1));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Steps through every row, gathering its cells (each shared with `before`
// where it reads the same) into `cells`, and answers the last step's
// code. Stops at a cell that cannot be had, with *failed set. Throws
// std::bad_alloc when the cells cannot grow.
int gatherCells(sqlite3_stmt* statement, const vaski::Cells* before, vaski::Carver* carver,
                VaskiPool& pool, vaski::Cells& cells, bool* failed) {
  int step;
  std::ptrdiff_t shift = 0;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns && !*failed; ++column) {
      cells.push(listCell(statement, column, before, cells.size(), &shift, carver, pool, failed));
    }
    if (*failed) break;
  }
  return step;
}

// The gathered cells as a null-terminated list of the pool into *values:
// VASK_ERR_NO_MEMORY and null when it cannot be had.
int handOutList(const vaski::Cells& cells, vaski::Carver* carver, VaskiPool& pool,
                const char*** values) {
  const std::size_t bytes = (cells.size() + 1) * sizeof(const char*);
  void* block = carver != nullptr ? carver->carve(pool, bytes) : pool.malloc(bytes);
  if (block == nullptr) {
    *values = nullptr;
    return VASK_ERR_NO_MEMORY;
  }
  const char** list = static_cast<const char**>(block);
  cells.copyTexts(list);
  list[cells.size()] = nullptr;
  *values = list;
  return VASK_OK;
}

}  // namespace

int VaskiDataStore::runList(Lease& lease, const char*** values, const std::string* question) {
  if (lease.statement == nullptr) return VASK_ERR_DB;
  const vaski::Cells* before =
      extras_ && question != nullptr ? extras_->answers.find(*question) : nullptr;
  vaski::Carver* carver = extras_ ? &extras_->carver : nullptr;
  int code = VASK_OK;
  bool stepFailed = false;
  // The cells are gathered in a buffer the store keeps: a long list asked
  // for again finds its room ready instead of growing it anew.
  vaski::Cells spareCells;
  vaski::Cells& cells = extras_ ? extras_->cells : spareCells;
  cells.clear();
  try {
    bool failed = false;
    const int step = gatherCells(lease.statement, before, carver, pool, cells, &failed);
    if (failed) {
      *values = nullptr;
      code = VASK_ERR_NO_MEMORY;
    } else if (step == SQLITE_DONE && cells.size() == 0) {
      code = VASK_ERR_NOT_FOUND;
    } else if (step == SQLITE_DONE) {
      code = handOutList(cells, carver, pool, values);
    } else {
      code = vaskiSQLiteErrorMap(step);
      stepFailed = true;
    }
  } catch (...) {
    // The temporary list itself could not grow.
    *values = nullptr;
    code = VASK_ERR_NO_MEMORY;
  }
  code = lease.finish(code, stepFailed);
  if (code == VASK_OK && extras_ && question != nullptr && !question->empty()) {
    extras_->answers.keep(*question, cells);
  }
  return code;
}

int VaskiDataStore::queryList(const char*** values, const char* format, ...) {
  if (values == nullptr) return VASK_ERR_INVALID_ARG;
  *values = vaski::emptyList();
  std::string spare;
  std::string& question = extras_ ? extras_->question : spare;
  question.clear();
  va_list args;
  va_start(args, format);
  Lease lease;
  const int rc = acquireFormatted(lease, format, args, &question);
  va_end(args);
  return rc != VASK_OK ? rc : runList(lease, values, &question);
}

int VaskiDataStore::ownList(const char*** values, const OwnStatement& statement, const Arg* args,
                            int count) {
  if (values == nullptr) return VASK_ERR_INVALID_ARG;
  *values = vaski::emptyList();
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  std::string spare;
  std::string& question = extras_ ? extras_->question : spare;
  if (!ownQuestion(question, statement, args, count)) question.clear();
  return runList(lease, values, &question);
}

int VaskiDataStore::ownRecord(const char** cells, int columns, const OwnStatement& statement,
                              const Arg* args, int count) {
  if (cells == nullptr) return VASK_ERR_INVALID_ARG;
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  if (lease.statement == nullptr) return VASK_ERR_DB;
  const int step = sqlite3_step(lease.statement);
  if (step == SQLITE_DONE) return lease.finish(VASK_ERR_NOT_FOUND, false);
  if (step != SQLITE_ROW) return lease.finish(vaskiSQLiteErrorMap(step), true);
  if (sqlite3_column_count(lease.statement) != columns) return lease.finish(VASK_ERR_DB, false);
  bool failed = false;
  for (int column = 0; column < columns && !failed; ++column) {
    cells[column] = columnText(lease.statement, column, &failed);
  }
  return lease.finish(failed ? VASK_ERR_NO_MEMORY : VASK_OK, false);
}

int VaskiDataStore::ownRows(const OwnStatement& statement, const Arg* args, int count,
                            int (*visit)(sqlite3_stmt* row, void* context), void* context) {
  Lease lease;
  const int rc = acquireOwn(lease, statement, args, count);
  if (rc != VASK_OK) return rc;
  if (lease.statement == nullptr) return VASK_ERR_DB;
  int step;
  while ((step = sqlite3_step(lease.statement)) == SQLITE_ROW) {
    const int visited = visit(lease.statement, context);
    if (visited == vaski::kRowsEnough) return lease.finish(VASK_OK, false);
    if (visited != VASK_OK) return lease.finish(visited, false);
  }
  if (step == SQLITE_DONE) return lease.finish(VASK_OK, false);
  return lease.finish(vaskiSQLiteErrorMap(step), true);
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

int VaskiDataStore::dbClose() {
  if (status != VASK_OK) return VASK_OK;
  if (db == nullptr) return VASK_OK;
  // Every kept statement goes first, or the connection could not close.
  if (extras_) {
    extras_->statements.clear();
    extras_->answers.clear();
    extras_->cells.release();
  }
  sqlite3* raw = db;
  db = nullptr;
  const int rc = vaski::closeConnection(raw);
  status = kVaskiStatusClosed;
  return vaskiSQLiteErrorMap(rc);
}

void* VaskiDataStore::allocBuffer(unsigned long size) { return pool.malloc(size); }
