// The data store's connection: the file found and secured, opened, brought
// to the newest schema version (the first-open race included), its owner
// and modes set, and closed again.
#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <new>
#include <string>

#include "store/engine/lookup_indexes.h"
#include "store/engine/read_wait.h"
#include "store/engine/store_extras.h"
#include "store/system/durable_commits.h"
#include "store/system/location.h"
#include "store/system/sqlite_handles.h"
#include "store/system/store_access.h"
#include "store/system/store_folder_guard.h"
#include "vask/data_store.h"
#include "vask/file_helpers.h"
#include "vask/store_layout.h"

namespace {

using vaski::Statement;
using vaski::StoreExtras;

constexpr const char* kSchemaVersionQuery =
    "SELECT value FROM pcd_meta WHERE key = 'schema_version'";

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
