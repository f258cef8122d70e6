#include "vask/data_store.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "store/handed_texts.h"
#include "store/list_reuse.h"
#include "store/location.h"
#include "store/lookup_indexes.h"
#include "store/read_wait.h"
#include "store/sqlite_handles.h"
#include "store/statement_cache.h"
#include "store/static_results.h"
#include "store/store_folder_guard.h"
#include "vask/file_helpers.h"

namespace vaski {

const char* const empty_string = "";
const char* const empty_list[1] = {nullptr};

// The values a list question was asked with, kept as bound: its text for
// reuse is only written when an answer is kept or may be handed out again.
struct AskedArg {
  ArgKind kind;
  const char* text;
  long long number;
};
struct AskedQuestion {
  const CachedFormat* entry = nullptr;
  int count = 0;
  bool pending = false;  // the values below are not written into the question yet
  AskedArg args[kMaxBoundArgs];
};

struct StoreCaches {
  StatementCache statements;
  HandedTexts texts;
  ListReuse lists;
  Statement dataVersion;       // "PRAGMA data_version", compiled when first needed
  std::string question;        // the latest list question, built in place
  AskedQuestion asked;         // its values, while the question is not built
  std::uint64_t changing = 0;  // statements run that may have changed something
  bool building = false;       // a schema version runs: its statements run once
  bool accessAsSet = false;    // the open found owner and modes as the reset sets them
};

// A statement ready to step: one kept in the cache, or one owned for this
// run alone. Whatever way the run ends, a kept statement is reset and loses
// its bindings, so that it holds no lock and no caller's text.
struct Lease {
  sqlite3_stmt* statement = nullptr;
  CachedFormat* cached = nullptr;
  Statement own;

  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { finish(VASK_OK, false); }

  // The code that counts once the run is over. A statement whose step
  // failed is finalized rather than kept, as an uncached one would be.
  int finish(int code, bool stepFailed) noexcept {
    if (cached != nullptr) {
      cached->inUse = false;
      CachedFormat* entry = cached;
      cached = nullptr;
      statement = nullptr;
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

using vaski::ArgKind;
using vaski::CachedFormat;
using vaski::Lease;
using vaski::Statement;
using vaski::StoreCaches;

constexpr int kBusyTimeoutMs = 2000;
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

// Anything but a SELECT may change the store, and so ends the reuse of
// earlier lists.
void noteRun(StoreCaches* caches, const char* text) {
  if (caches != nullptr && !startsWith(text, "SELECT")) ++caches->changing;
}

// The store's state now; false when it cannot be told (earlier answers
// are then not trusted). The file's data version is only brought up to date
// by a read, so `refresh` asks SQLite for it first; a statement that has
// just read needs no refresh. Inside a transaction another connection's
// commit cannot be seen at all.
bool currentState(StoreCaches& caches, sqlite3* db, bool refresh, vaski::StoreState& now) {
  now.changing = caches.changing;
  now.changes = sqlite3_total_changes(db);
  now.inTransaction = sqlite3_get_autocommit(db) == 0;
  if (refresh && !now.inTransaction) {
    if (!caches.dataVersion) {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &raw, nullptr);
      caches.dataVersion.reset(raw);
      if (rc != SQLITE_OK || raw == nullptr) return false;
    }
    sqlite3_stmt* statement = caches.dataVersion.get();
    const bool read = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_reset(statement);
    if (!read) return false;
  }
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &now.dataVersion) == SQLITE_OK;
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

// Appends a number to the text that names a question, after its tag.
void describeNumber(std::string& question, char tag, long long value) {
  char digits[kDigitsSize];
  const char* start = decimal(value, digits);
  question += tag;
  question.append(start, static_cast<std::size_t>(digits + kDigitsSize - 1 - start));
}

// Appends a bound text: its length first, so that no two argument lists
// read alike.
void describeText(std::string& question, const char* text) {
  const std::size_t length = std::strlen(text);
  describeNumber(question, 't', static_cast<long long>(length));
  question += ':';
  question.append(text, length);
}

// Writes the noted values into the question, once. The entry stands for
// its format text: it lives as long as the answers kept for it (both go at
// dbClose). False when the question cannot be had: it is then not asked
// again.
bool writeQuestion(std::string& question, vaski::AskedQuestion& asked) noexcept {
  if (!asked.pending) return !question.empty();
  asked.pending = false;
  try {
    question.assign(reinterpret_cast<const char*>(&asked.entry), sizeof asked.entry);
    for (int arg = 0; arg < asked.count; ++arg) {
      const vaski::AskedArg& value = asked.args[arg];
      switch (value.kind) {
        case ArgKind::kText:
          describeText(question, value.text);
          break;
        case ArgKind::kInt:
          describeNumber(question, 'i', value.number);
          break;
        case ArgKind::kLong:
          describeNumber(question, 'l', value.number);
          break;
      }
    }
  } catch (...) {
    question.clear();
  }
  return !question.empty();
}

}  // namespace

VaskiDataStore::VaskiDataStore()
    : status(kVaskiStatusClosed),
      readOnly(false),
      db(nullptr),
      suppressAutoBegin(false),
      schemas(nullptr),
      checkSchema(false),
      type(kSchemaTypeVask),
      caches_(new (std::nothrow) StoreCaches()) {}

VaskiDataStore::VaskiDataStore(const std::string& dirPathArg, const std::string& fileNameArg,
                               const char*** schemasArg, bool worldWritable, bool keepAccess,
                               schemaType typeArg)
    : status(kVaskiStatusClosed),
      readOnly(false),
      db(nullptr),
      suppressAutoBegin(false),
      schemas(schemasArg),
      checkSchema(true),
      type(typeArg),
      caches_(new (std::nothrow) StoreCaches()) {
  // Nothing is thrown out of the constructor: every failure is its status.
  try {
    dirPath = dirPathArg;
    fileName = fileNameArg;
  } catch (...) {
    status = VASK_ERR_NO_MEMORY;
    return;
  }
  status = dbOpen();
  if (status != VASK_OK || keepAccess) return;
  try {
    // The reset is skipped only when the guard saw both already as it
    // would leave them.
    const bool alreadySet = !worldWritable && caches_ && caches_->accessAsSet;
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
    if (caches_) caches_->statements.clear();
    if (caches_) caches_->dataVersion.reset();
    vaski::closeConnection(db);
    db = nullptr;
  }
}

int VaskiDataStore::dbOpen() {
  try {
    std::string path;
    if (!vaskiPathAppend(dirPath, fileName, path)) {
      // Too long to join, or no memory to join it with.
      return dirPath.size() + fileName.size() > vaski::kMaxAppendLength ? VASK_ERR_INVALID_ARG
                                                                        : VASK_ERR_NO_MEMORY;
    }
    vaski::StoreFolderGuard guard;
    std::string resolved;
    if (caches_) caches_->accessAsSet = false;
    if (vaski::StoreFolderGuard::applies(dirPath, fileName)) {
      // The guard refuses a link in the folder's or the file's place
      // itself, through the folder it holds.
      const int rc = guard.open(dirPath, fileName, !readOnly);
      if (rc != VASK_OK) return rc;
      resolved = guard.databasePath();
      if (caches_) caches_->accessAsSet = guard.accessAsSet();
    } else {
      // The store root is group-writable: a symbolic link planted in the
      // folder's or the file's place would make root create or write a
      // database wherever it points. Links further up the path are the
      // machine's own and stay usable.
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
      // The resolved path keeps a link swapped in since the check from
      // being followed.
      if (!vaski::resolvedStorePath(dirPath, fileName, resolved)) return VASK_ERR_ACCESS;
    }

    // Opens read-only by itself when the file may not be written.
    sqlite3* raw = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(resolved.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, guard.vfs());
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
    // Readers poll; writers keep SQLite's own timeout.
    if (readOnly) {
      vaski::pollWhileBusy(db);
    } else {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
    }
    status = VASK_OK;
    if (!checkSchema) return VASK_OK;

    const int current = (type == kSchemaTypeMediaDb || type == kSchemaTypePdb) ? 1 : 2;
    int stored = 0;
    int last = readNumber(kSchemaVersionQuery, &stored);
    int compat = 0;
    if (last == VASK_OK) {
      last = readNumber("SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'",
                        &compat);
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
    bool brought = false;  // this open made the file or raised its version
    for (int version = first; version <= current; ++version) {
      int loaded = loadSchema(version);
      if (loaded == VASK_OK) brought = true;
      // Installers starting together race to bring a new file up to date:
      // a version another opener applied first is no failure.
      int now = 0;
      if (loaded != VASK_OK && readNumber(kSchemaVersionQuery, &now) == VASK_OK && now >= version) {
        continue;
      }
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
    // A file already at its version is left exactly as it is.
    if (brought) vaski::createLookupIndexes(*this);
    return VASK_OK;
  } catch (...) {
    dbClose();
    return VASK_ERR_NO_MEMORY;
  }
}

int VaskiDataStore::readNumber(const char* statement, int* number) {
  const char* value = nullptr;
  const int rc = querySingle(&value, statement);
  *number = rc == VASK_OK ? leadingInt(value) : 0;
  return rc;
}

bool VaskiDataStore::holdsNoTable() {
  int count = 0;
  return readNumber("SELECT count(*) FROM sqlite_master", &count) == VASK_OK && count == 0;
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

  // Each statement of a version runs once in the file's life: none is kept.
  struct Building {
    StoreCaches* caches;
    explicit Building(StoreCaches* c) : caches(c) {
      if (caches != nullptr) caches->building = true;
    }
    ~Building() {
      if (caches != nullptr) caches->building = false;
    }
  } building(caches_.get());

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

int VaskiDataStore::prepare(sqlite3_stmt** statement, const char* format, va_list args) {
  return formatAndPrepare(statement, format, args, nullptr);
}

int VaskiDataStore::formatAndPrepare(sqlite3_stmt** statement, const char* format, va_list args,
                                     std::string* question) {
  if (statement == nullptr || format == nullptr) return VASK_ERR_INVALID_ARG;
  vaski::SqliteText text(sqlite3_vmprintf(format, args));
  if (!text) return VASK_ERR_NO_MEMORY;
  if (status != VASK_OK) return startsWith(text.get(), "SELECT") ? VASK_ERR_NOT_FOUND : status;
  noteRun(caches_.get(), text.get());
  if (question != nullptr) {
    try {
      // Zero bytes where a kept format's entry address stands.
      question->assign(sizeof(void*), '\0');
      *question += text.get();
    } catch (...) {
      question->clear();
    }
  }

  int begin = VASK_OK;
  if (sqlite3_get_autocommit(db) != 0 && !suppressAutoBegin && changesData(text.get())) {
    begin = queryNR("BEGIN");
  }
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, text.get(), static_cast<int>(std::strlen(text.get())), statement,
                              &tail);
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

int VaskiDataStore::acquire(Lease& lease, const char* format, va_list args, std::string* question) {
  if (format == nullptr) return VASK_ERR_INVALID_ARG;
  CachedFormat* entry = nullptr;
  if (caches_ && !caches_->building) {
    try {
      entry = caches_->statements.find(format);
      if (entry == nullptr) entry = caches_->statements.add(format);
    } catch (...) {
      entry = nullptr;  // out of memory: this run formats its text
    }
  }
  if (entry == nullptr || !entry->bound) {
    sqlite3_stmt* raw = nullptr;
    const int rc = formatAndPrepare(&raw, format, args, question);
    lease.own.reset(raw);
    lease.statement = raw;
    return rc;
  }

  // The converted format reads as the formatted text would in every place
  // the kind tests look at.
  if (status != VASK_OK) return startsWith(format, "SELECT") ? VASK_ERR_NOT_FOUND : status;
  noteRun(caches_.get(), format);
  int begin = VASK_OK;
  if (sqlite3_get_autocommit(db) != 0 && !suppressAutoBegin && changesData(format)) {
    begin = queryNR("BEGIN");
  }
  if (entry->inUse || !entry->statement) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, entry->plan.sql.c_str(),
                                      static_cast<int>(entry->plan.sql.size()), &raw, nullptr);
    Statement compiled(raw);
    if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
    if (begin != VASK_OK) return begin;
    if (raw == nullptr) return VASK_OK;  // nothing to compile
    if (entry->inUse) {
      lease.own = std::move(compiled);
    } else {
      entry->statement = std::move(compiled);
      entry->inUse = true;
      lease.cached = entry;
    }
    lease.statement = raw;
  } else {
    if (begin != VASK_OK) return begin;
    entry->inUse = true;
    lease.cached = entry;
    lease.statement = entry->statement.get();
  }

  // The values are only noted here; the question is written from them when
  // an answer is looked up or kept.
  vaski::AskedQuestion* asked = question != nullptr && caches_ ? &caches_->asked : nullptr;
  if (asked != nullptr) {
    asked->entry = entry;
    asked->count = 0;
    asked->pending = true;
  }
  sqlite3_stmt* statement = lease.statement;
  // A format holding two statements compiles the first one only; values
  // of the second have no parameter to go to.
  if (lease.cached != nullptr && entry->parameters < 0) {
    entry->parameters = sqlite3_bind_parameter_count(statement);
  }
  const int parameters =
      lease.cached != nullptr ? entry->parameters : sqlite3_bind_parameter_count(statement);
  int index = 0;
  for (int arg = 0; arg < entry->plan.argCount; ++arg) {
    ++index;
    const bool bindIt = index <= parameters;
    int rc = SQLITE_OK;
    vaski::AskedArg value{entry->plan.args[arg], nullptr, 0};
    switch (value.kind) {
      case ArgKind::kText: {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(NULL)";  // what %q writes for it
        if (bindIt) rc = sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
        value.text = text;
        break;
      }
      case ArgKind::kInt: {
        const int number = va_arg(args, int);
        if (bindIt) rc = sqlite3_bind_int(statement, index, number);
        value.number = number;
        break;
      }
      case ArgKind::kLong: {
        const long number = va_arg(args, long);
        if (bindIt) rc = sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(number));
        value.number = number;
        break;
      }
    }
    if (asked != nullptr) asked->args[asked->count++] = value;
    if (rc != SQLITE_OK) return lease.finish(vaskiSQLiteErrorMap(rc), false);
  }
  return VASK_OK;
}

int VaskiDataStore::runQuery(const char* format, va_list args) {
  Lease lease;
  const int rc = acquire(lease, format, args, nullptr);
  if (rc != VASK_OK) return rc;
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
  int rc = runQuery(format, args);
  va_end(args);
  return rc;
}

// Column i of the current row as a text of the pool. Sets *failed when the
// text cannot be had; SQL NULL gives null.
const char* VaskiDataStore::columnText(sqlite3_stmt* statement, int column, bool* failed) {
  if (caches_ && sqlite3_column_type(statement, column) == SQLITE_INTEGER) {
    // The digits SQLite would give, written here: SQLite would allocate a
    // text of its own for them on every row.
    char digits[kDigitsSize];
    const char* start = decimal(sqlite3_column_int64(statement, column), digits);
    const char* shared = caches_->texts.share(
        pool, start, static_cast<std::size_t>(digits + kDigitsSize - 1 - start));
    if (shared == nullptr) *failed = true;
    return shared;
  }
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) {
    // A null text for a non-NULL value means SQLite ran out of memory.
    if (sqlite3_column_type(statement, column) != SQLITE_NULL) *failed = true;
    return nullptr;
  }
  const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  const char* shared = nullptr;
  if (caches_) {
    shared = caches_->texts.share(pool, reinterpret_cast<const char*>(text), length);
  } else if (char* copy = static_cast<char*>(pool.carve(length + 1))) {
    std::memcpy(copy, text, length + 1);
    shared = copy;
  }
  if (shared == nullptr) *failed = true;
  return shared;
}

int VaskiDataStore::runSingle(const char** value, const char* format, va_list args) {
  *value = vaski::empty_string;
  Lease lease;
  const int rc = acquire(lease, format, args, nullptr);
  if (rc != VASK_OK) return rc;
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
  va_list args;
  va_start(args, format);
  int rc = runSingle(value, format, args);
  va_end(args);
  return rc;
}

int VaskiDataStore::runList(const char*** values, const char* format, va_list args) {
  *values = vaski::emptyList();
  // The question is built in a buffer kept for it: most answers are never
  // asked for again, and their questions need no allocation of their own.
  std::string spare;
  std::string& question = caches_ ? caches_->question : spare;
  question.clear();
  if (caches_) caches_->asked.pending = false;
  Lease lease;
  const int rc = acquire(lease, format, args, caches_ ? &question : nullptr);
  if (rc != VASK_OK) return rc;
  if (lease.statement == nullptr) return VASK_ERR_DB;

  // The same question on an unchanged store gets the list it got before.
  bool reuse = caches_ != nullptr;
  if (reuse && caches_->lists.holdsAny() && writeQuestion(question, caches_->asked) &&
      caches_->lists.find(question) != nullptr) {
    vaski::StoreState now;
    if (currentState(*caches_, db, true, now)) {
      caches_->lists.settle(now);
      if (const vaski::ListAnswer* earlier = caches_->lists.find(question)) {
        *values = earlier->list;
        return lease.finish(earlier->code, false);
      }
    } else {
      caches_->lists.forget();
    }
  }

  int code = VASK_OK;
  bool stepFailed = false;
  try {
    std::vector<const char*> cells;
    int step;
    bool failed = false;
    while ((step = sqlite3_step(lease.statement)) == SQLITE_ROW) {
      const int columns = sqlite3_column_count(lease.statement);
      for (int column = 0; column < columns && !failed; ++column) {
        cells.push_back(columnText(lease.statement, column, &failed));
      }
      if (failed) break;
    }
    if (failed) {
      *values = nullptr;
      code = VASK_ERR_NO_MEMORY;
    } else if (step == SQLITE_DONE && cells.empty()) {
      code = VASK_ERR_NOT_FOUND;
    } else if (step == SQLITE_DONE) {
      void* block = pool.carve((cells.size() + 1) * sizeof(const char*));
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
      stepFailed = true;
    }
  } catch (...) {
    // The temporary list itself could not grow.
    *values = nullptr;
    code = VASK_ERR_NO_MEMORY;
  }
  // Read while the statement still holds its read: the state this answer
  // belongs to.
  // An empty answer is not kept: asked again, it is the same empty list and
  // code whether it is kept or not.
  vaski::StoreState answered;
  reuse = reuse && code == VASK_OK && *values != nullptr &&
          writeQuestion(question, caches_->asked) && currentState(*caches_, db, false, answered);
  code = lease.finish(code, stepFailed);
  if (reuse && code == VASK_OK) {
    caches_->lists.settle(answered);
    caches_->lists.keep(question, {*values, code});
  }
  return code;
}

int VaskiDataStore::queryList(const char*** values, const char* format, ...) {
  if (values == nullptr) return VASK_ERR_INVALID_ARG;
  va_list args;
  va_start(args, format);
  int rc = runList(values, format, args);
  va_end(args);
  return rc;
}

int VaskiDataStore::runRecord(const char** cells, int columns, const char* format, va_list args) {
  Lease lease;
  const int rc = acquire(lease, format, args, nullptr);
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

int VaskiDataStore::queryRecord(const char** cells, int columns, const char* format, ...) {
  if (cells == nullptr) return VASK_ERR_INVALID_ARG;
  va_list args;
  va_start(args, format);
  int rc = runRecord(cells, columns, format, args);
  va_end(args);
  return rc;
}

int VaskiDataStore::commit() {
  if (status != VASK_OK) return VASK_OK;
  if (sqlite3_get_autocommit(db) == 0) {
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
  if (status != VASK_OK || sqlite3_get_autocommit(db) != 0) return VASK_OK;
  return queryNR("ROLLBACK");
}

int VaskiDataStore::dbClose() {
  if (status != VASK_OK) return VASK_OK;
  if (db == nullptr) return VASK_OK;
  // Every kept statement goes first, or the connection could not close.
  if (caches_) {
    caches_->statements.clear();
    caches_->dataVersion.reset();
    caches_->lists.forget();
  }
  sqlite3* raw = db;
  db = nullptr;
  const int rc = vaski::closeConnection(raw);
  status = kVaskiStatusClosed;
  return vaskiSQLiteErrorMap(rc);
}

void* VaskiDataStore::allocBuffer(unsigned long size) { return pool.malloc(size); }

const char* VaskiDataStore::copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  if (caches_) return caches_->texts.share(pool, text, length);
  char* copy = static_cast<char*>(pool.carve(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}
