// The data store: one SQLite connection to one database file, brought to the
// newest version of a schema set, running statements formatted with SQLite's
// printf dialect and handing out results that live in its pool.
#ifndef VASK_DATA_STORE_H_
#define VASK_DATA_STORE_H_

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "vask/export.h"
#include "vask/pool.h"
#include "vask/vask.h"

struct sqlite3;
struct sqlite3_stmt;

// Fixes the newest ("current") version a schema set is brought to: version
// 1 for the media and pdb sets, version 2 for the vask store (and for any
// other value).
enum schemaType {
  kSchemaTypeVask = 0,
  kSchemaTypeMediaDb = 1,
  kSchemaTypePdb = 2,
};

// The vask result code for a primary SQLite result code.
VASK_EXPORT int vaskiSQLiteErrorMap(int sqliteCode);

namespace vaski {
struct StoreCaches;
struct Lease;
}  // namespace vaski

class VASK_EXPORT VaskiDataStore {
 public:
  // A closed store that nothing opens: status 1, no connection.
  VaskiDataStore();
  // Opens or creates dirPath/fileName and brings it to the current version
  // of `schemas`; the outcome is in `status`. Unless keepAccess, owner and
  // modes of the folder and the file are set afterwards.
  VaskiDataStore(const std::string& dirPath, const std::string& fileName, const char*** schemas,
                 bool worldWritable, bool keepAccess, schemaType type);
  ~VaskiDataStore();

  VaskiDataStore(const VaskiDataStore&) = delete;
  VaskiDataStore& operator=(const VaskiDataStore&) = delete;

  int dbOpen();
  int loadSchema(int version);
  // Formats and compiles one statement; opens a transaction first when the
  // statement is an INSERT, UPDATE or DELETE and none is open.
  int prepare(sqlite3_stmt** statement, const char* format, va_list args);
  int queryNR(const char* format, ...);
  int querySingle(const char** value, const char* format, ...);
  int queryList(const char*** values, const char* format, ...);
  int commit();
  int rollback();
  int dbClose();
  void* allocBuffer(unsigned long size);

  // Copies a NUL-terminated text into the pool (or hands out the same text
  // handed out before); null when out of memory. Internal to the library.
  VASK_HIDDEN const char* copyText(const char* text);
  // Runs a query for one row of `columns` columns and hands back its cells
  // as texts of the pool (SQL NULL as null): VASK_ERR_NOT_FOUND without a
  // row, VASK_ERR_DB for a row of another width. Internal to the library.
  VASK_HIDDEN int queryRecord(const char** cells, int columns, const char* format, ...);

  int32_t status;
  // Set before dbOpen: open an existing file only, read-only, and never
  // create a folder, load a schema version or change an owner or mode.
  bool readOnly;
  // Owned: closed by dbClose or the destructor.
  sqlite3* db;
  bool suppressAutoBegin;
  VaskiPool pool;
  std::string dirPath;
  std::string fileName;
  const char*** schemas;
  bool checkSchema;
  schemaType type;

 private:
  VASK_HIDDEN int runQuery(const char* format, va_list args);
  VASK_HIDDEN int runSingle(const char** value, const char* format, va_list args);
  VASK_HIDDEN int runList(const char*** values, const char* format, va_list args);
  VASK_HIDDEN bool holdsNoTable();
  // The file's schema_version now; 0 when it cannot be read.
  VASK_HIDDEN int storedVersion();
  VASK_HIDDEN int formatAndPrepare(sqlite3_stmt** statement, const char* format, va_list args,
                                   std::string* question);
  VASK_HIDDEN int acquire(vaski::Lease& lease, const char* format, va_list args,
                          std::string* question);
  VASK_HIDDEN int runRecord(const char** cells, int columns, const char* format, va_list args);
  VASK_HIDDEN const char* columnText(sqlite3_stmt* statement, int column, bool* failed);

  // Compiled statements, handed-out texts and reusable lists; null only
  // when it could not be allocated, and then every statement is formatted.
  std::unique_ptr<vaski::StoreCaches> caches_;
};

#endif  // VASK_DATA_STORE_H_
