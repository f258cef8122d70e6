#include "vask/data_store.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/read_wait.h"
#include "store/static_results.h"
#include "store/store_folder_guard.h"
#include "store/store_path.h"
#include "vask/file_helpers.h"

namespace vaski {

void ConnectionCloser::operator()(sqlite3* db) const noexcept {
  // Statements are always finalized before a close; close_v2 still frees the
  // connection should one be left behind.
  if (sqlite3_close(db) == SQLITE_BUSY) sqlite3_close_v2(db);
}

const char* const empty_string = "";
const char* const empty_list[1] = {nullptr};

}  // namespace vaski

namespace {

constexpr int kBusyTimeoutMs = 2000;
constexpr int32_t kStatusClosed = 1;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct SqliteFree {
  void operator()(char* text) const noexcept { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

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

// Column i of the current row copied into the pool. Sets *failed when the
// text cannot be had; SQL NULL gives null.
const char* copyColumn(VaskiDataStore& store, sqlite3_stmt* statement, int column, bool* failed) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) {
    // A null text for a non-NULL value means SQLite ran out of memory.
    if (sqlite3_column_type(statement, column) != SQLITE_NULL) *failed = true;
    return nullptr;
  }
  int length = sqlite3_column_bytes(statement, column);
  char* copy = static_cast<char*>(store.pool.malloc(static_cast<unsigned long>(length) + 1));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, text, static_cast<size_t>(length) + 1);
  return copy;
}

}  // namespace

VaskiDataStore::VaskiDataStore()
    : status(kStatusClosed),
      readOnly(false),
      suppressAutoBegin(false),
      schemas(nullptr),
      checkSchema(false),
      type(kSchemaTypeVask) {}

VaskiDataStore::VaskiDataStore(const std::string& dirPathArg, const std::string& fileNameArg,
                               const char*** schemasArg, bool worldWritable, bool keepAccess,
                               schemaType typeArg)
    : status(kStatusClosed),
      readOnly(false),
      suppressAutoBegin(false),
      schemas(schemasArg),
      checkSchema(true),
      type(typeArg) {
  try {
    dirPath = dirPathArg;
    fileName = fileNameArg;
  } catch (...) {
    status = VASK_ERR_NO_MEMORY;
    return;
  }
  status = dbOpen();
  if (status == VASK_OK && !keepAccess) vaskiSetDbAccess(dirPath, fileName, worldWritable);
}

VaskiDataStore::~VaskiDataStore() { dbClose(); }

int VaskiDataStore::dbOpen() {
  try {
    std::string path;
    if (!vaskiPathAppend(dirPath, fileName, path)) return VASK_ERR_INVALID_ARG;
    // The store root is group-writable: a symbolic link planted in the
    // folder's or the file's place would make root create or write a
    // database wherever it points. Links further up the path are the
    // machine's own and stay usable.
    if (vaski::isSymbolicLink(dirPath) || vaski::isSymbolicLink(path)) return VASK_ERR_ACCESS;
    vaski::StoreFolderGuard guard;
    std::string resolved;
    if (vaski::StoreFolderGuard::applies(dirPath, fileName)) {
      const int rc = guard.open(dirPath, fileName, !readOnly);
      if (rc != VASK_OK) return rc;
      resolved = guard.databasePath();
    } else {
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
      // The resolved path keeps a link swapped in since the check from
      // being followed.
      if (!vaski::resolvedStorePath(dirPath, fileName, resolved)) return VASK_ERR_ACCESS;
    }

    // Opens read-only by itself when the file may not be written.
    sqlite3* raw = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(resolved.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, guard.vfs());
    db.reset(raw);
    if (rc != SQLITE_OK) {
      db.reset();
      return vaskiSQLiteErrorMap(rc);
    }
    rc = guard.handTo(db.get());
    if (rc != VASK_OK) {
      db.reset();
      return rc;
    }
    // Readers poll; writers keep SQLite's own timeout.
    if (readOnly) {
      vaski::pollWhileBusy(db.get());
    } else {
      sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    }
    status = VASK_OK;
    if (!checkSchema) return VASK_OK;

    const int current = (type == kSchemaTypeMediaDb || type == kSchemaTypePdb) ? 1 : 2;
    const char* value = nullptr;
    int last = querySingle(&value, "SELECT value FROM pcd_meta WHERE key = 'schema_version'");
    const int stored = last == VASK_OK ? leadingInt(value) : 0;
    int compat = 0;
    if (last == VASK_OK) {
      last = querySingle(&value,
                         "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'");
      compat = last == VASK_OK ? leadingInt(value) : 0;
    }
    // A file that cannot be read at all (not a database, damaged, locked
    // past the timeout) is not an empty file: say so instead of opening it.
    if (last != VASK_OK && last != VASK_ERR_DB && last != VASK_ERR_NOT_FOUND) {
      dbClose();
      return last;
    }
    if (compat > current) {
      dbClose();
      return VASK_ERR_INCOMPATIBLE;
    }
    // A reader takes the file as it is, old versions and all.
    if (readOnly) return VASK_OK;
    // A stored version at or near INT_MAX must not overflow the count.
    const int first = stored < current ? stored + 1 : current + 1;
    for (int version = first; version <= current; ++version) {
      int loaded = loadSchema(version);
      if (loaded != VASK_OK) {
        // The file keeps the schema it has (a read-only file, a set without
        // version bookkeeping); only a later version's failure is fatal.
        // A file left without any table was never made: that open failed,
        // unless another process made the schema meanwhile.
        if (version == stored + 1 && !holdsNoTable()) return VASK_OK;
        dbClose();
        return loaded;
      }
    }
    if (stored >= current && last != VASK_OK) {
      dbClose();
      return last;
    }
    return VASK_OK;
  } catch (...) {
    dbClose();
    return VASK_ERR_NO_MEMORY;
  }
}

bool VaskiDataStore::holdsNoTable() {
  const char* count = nullptr;
  return querySingle(&count, "SELECT count(*) FROM sqlite_master") == VASK_OK &&
         leadingInt(count) == 0;
}

int VaskiDataStore::loadSchema(int version) {
  if (!db) return VASK_ERR_FAILED;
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
  if (rc != VASK_OK && !sqlite3_get_autocommit(db.get())) queryNR("ROLLBACK");
  return rc;
}

int VaskiDataStore::prepare(sqlite3_stmt** statement, const char* format, va_list args) {
  if (statement == nullptr || format == nullptr) return VASK_ERR_INVALID_ARG;
  SqliteText text(sqlite3_vmprintf(format, args));
  if (!text) return VASK_ERR_NO_MEMORY;
  if (status != VASK_OK) return startsWith(text.get(), "SELECT") ? VASK_ERR_NOT_FOUND : status;

  int begin = VASK_OK;
  if (sqlite3_get_autocommit(db.get()) != 0 && !suppressAutoBegin && changesData(text.get())) {
    begin = queryNR("BEGIN");
  }
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), text.get(), static_cast<int>(std::strlen(text.get())),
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

int VaskiDataStore::runQuery(const char* format, va_list args) {
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(&raw, format, args);
  if (rc != VASK_OK) return rc;
  if (raw == nullptr) return VASK_OK;  // nothing but blanks or comments
  Statement statement(raw);
  int code = VASK_OK;
  for (;;) {
    int step = sqlite3_step(statement.get());
    if (step == SQLITE_ROW) continue;
    code = step == SQLITE_DONE ? VASK_OK : vaskiSQLiteErrorMap(step);
    break;
  }
  int finalized = sqlite3_finalize(statement.release());
  return finalized != SQLITE_OK ? vaskiSQLiteErrorMap(finalized) : code;
}

int VaskiDataStore::queryNR(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = runQuery(format, args);
  va_end(args);
  return rc;
}

int VaskiDataStore::runSingle(const char** value, const char* format, va_list args) {
  *value = vaski::empty_string;
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(&raw, format, args);
  if (rc != VASK_OK) return rc;
  *value = nullptr;
  if (raw == nullptr) return VASK_ERR_NOT_FOUND;
  Statement statement(raw);
  int code;
  int step = sqlite3_step(statement.get());
  if (step == SQLITE_ROW) {
    bool failed = false;
    *value = copyColumn(*this, statement.get(), 0, &failed);
    code = failed ? VASK_ERR_NO_MEMORY : VASK_OK;
  } else if (step == SQLITE_DONE) {
    code = VASK_ERR_NOT_FOUND;
  } else {
    code = vaskiSQLiteErrorMap(step);
  }
  int finalized = sqlite3_finalize(statement.release());
  return finalized != SQLITE_OK ? vaskiSQLiteErrorMap(finalized) : code;
}

int VaskiDataStore::querySingle(const char** value, const char* format, ...) {
  if (value == nullptr) return VASK_ERR_INVALID_ARG;
  va_list args;
  va_start(args, format);
  int rc = runSingle(value, format, args);
  va_end(args);
  return rc;
}

int VaskiDataStore::runList(const char*** values, const char* format, va_list args) {
  *values = vaski::emptyList();
  sqlite3_stmt* raw = nullptr;
  int rc = prepare(&raw, format, args);
  if (rc != VASK_OK) return rc;
  if (raw == nullptr) return VASK_ERR_NOT_FOUND;
  Statement statement(raw);

  int code = VASK_OK;
  try {
    std::vector<const char*> cells;
    int step;
    bool failed = false;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      const int columns = sqlite3_column_count(statement.get());
      for (int column = 0; column < columns && !failed; ++column) {
        cells.push_back(copyColumn(*this, statement.get(), column, &failed));
      }
      if (failed) break;
    }
    if (failed) {
      *values = nullptr;
      code = VASK_ERR_NO_MEMORY;
    } else if (step == SQLITE_DONE && cells.empty()) {
      code = VASK_ERR_NOT_FOUND;
    } else if (step == SQLITE_DONE) {
      void* block = pool.malloc((cells.size() + 1) * sizeof(const char*));
      if (block == nullptr) {
        *values = nullptr;
        code = VASK_ERR_NO_MEMORY;
      } else {
        const char** list = static_cast<const char**>(block);
        std::memcpy(list, cells.data(), cells.size() * sizeof(const char*));
        list[cells.size()] = nullptr;
        *values = list;
      }
    } else {
      code = vaskiSQLiteErrorMap(step);
    }
  } catch (...) {
    // The temporary list itself could not grow.
    *values = nullptr;
    code = VASK_ERR_NO_MEMORY;
  }
  int finalized = sqlite3_finalize(statement.release());
  return finalized != SQLITE_OK ? vaskiSQLiteErrorMap(finalized) : code;
}

int VaskiDataStore::queryList(const char*** values, const char* format, ...) {
  if (values == nullptr) return VASK_ERR_INVALID_ARG;
  va_list args;
  va_start(args, format);
  int rc = runList(values, format, args);
  va_end(args);
  return rc;
}

int VaskiDataStore::commit() {
  if (status != VASK_OK) return VASK_OK;
  if (sqlite3_get_autocommit(db.get()) == 0) {
    int rc = queryNR("COMMIT");
    if (rc != VASK_OK) return rc;
  }
  try {
    std::string path;
    vaskiPathAppend(dirPath, fileName, path);
    vaskiFlushFileBuffers(path);
  } catch (...) {
    // The flush is advisory; the commit itself has succeeded.
  }
  return VASK_OK;
}

int VaskiDataStore::rollback() {
  if (status != VASK_OK || sqlite3_get_autocommit(db.get()) != 0) return VASK_OK;
  return queryNR("ROLLBACK");
}

int VaskiDataStore::dbClose() {
  if (status != VASK_OK) return VASK_OK;
  if (!db) return VASK_OK;
  sqlite3* raw = db.release();
  int rc = sqlite3_close(raw);
  if (rc == SQLITE_BUSY) sqlite3_close_v2(raw);
  status = kStatusClosed;
  return vaskiSQLiteErrorMap(rc);
}

void* VaskiDataStore::allocBuffer(unsigned long size) { return pool.malloc(size); }

const char* VaskiDataStore::copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(pool.malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  return copy;
}
