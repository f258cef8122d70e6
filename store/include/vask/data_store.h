// The data store: one SQLite connection to one database file, brought to the
// newest version of a schema set, running statements formatted with SQLite's
// printf dialect and handing out results that live in its pool.
//
// Every operation returns a vask result code (vask/vask.h) and throws
// nothing. Texts, lists and blocks handed out live in `pool` until the store
// is destroyed, also after dbClose; callers never free them and never write
// to them (the shared empty text and list sit in read-only memory). A store
// serves one thread at a time.
#ifndef VASK_DATA_STORE_H_
#define VASK_DATA_STORE_H_

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "vask/error_map.h"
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

// The `status` of a store that holds no open connection: before it opens
// and after dbClose. It reads as VASK_ERR_FAILED, which is what a change
// on such a store answers.
constexpr int32_t kVaskiStatusClosed = 1;

namespace vaski {
struct StoreExtras;
struct Lease;
struct OwnStatement;
struct Arg;
}  // namespace vaski

class VASK_EXPORT VaskiDataStore {
 public:
  // A closed store that nothing opens: status kVaskiStatusClosed, no
  // connection, no schema set. Its fields may be set and dbOpen called.
  VaskiDataStore();
  // Opens or creates dirPath/fileName (with the missing folders) and brings
  // it to the current version of `schemas`. Unless keepAccess, owner and
  // modes of the folder and the file are set afterwards (worldWritable:
  // writable by everyone). Throws nothing: the outcome is in `status`
  // (VASK_ERR_NO_MEMORY when memory runs out), with no connection left open
  // unless it is VASK_OK.
  VaskiDataStore(const std::string& dirPath, const std::string& fileName, const char*** schemas,
                 bool worldWritable, bool keepAccess, schemaType type);
  // Closes the connection (pending changes are lost) and frees the pool and
  // with it everything handed out.
  ~VaskiDataStore();

  VaskiDataStore(const VaskiDataStore&) = delete;
  VaskiDataStore& operator=(const VaskiDataStore&) = delete;

  // Opens dirPath/fileName as the fields say on a closed store; status
  // becomes VASK_OK on success, and a failure leaves no connection open.
  // VASK_ERR_ACCESS for a symbolic link in the folder's or the file's
  // place, or, for the super-user, a store folder that is not its own
  // alone (vaskLastRefusal says why; a file of another owner is read only
  // as an image and, for writing, adopted as a copy of the super-user's
  // own); with checkSchema VASK_ERR_INCOMPATIBLE when the file needs newer
  // code. A vask store gets its look-up indexes only when this open made it
  // or raised its schema version; a file already at its version, or at a
  // newer compatible one, is not written.
  int dbOpen();
  // Runs the statements of version `version` of `schemas` in one
  // transaction, whole or not at all. VASK_ERR_FAILED without a connection
  // or when a statement fails, VASK_ERR_INVALID_ARG below 1,
  // VASK_ERR_MISSING when the set has no such version, else COMMIT's code.
  int loadSchema(int version);
  // Formats and compiles one statement into *statement, which the caller
  // finalizes; opens a transaction first when the statement is an INSERT,
  // UPDATE or DELETE, none is open and suppressAutoBegin is false. On a
  // store that is not open: VASK_ERR_NOT_FOUND for a SELECT, else status.
  int prepare(sqlite3_stmt** statement, const char* format, va_list args);
  // "No result": runs one statement to its end and discards its rows,
  // opening a transaction as prepare does. VASK_OK, or the failure's code;
  // on a store that is not open as prepare says.
  int queryNR(const char* format, ...);
  // The first cell of the first row into *value, a text of the pool (null
  // for SQL NULL). Without a row VASK_ERR_NOT_FOUND and null; when the
  // statement never ran (store not open, not compiled) the shared empty
  // text ""; after VASK_ERR_NO_MEMORY or a failed step null.
  int querySingle(const char** value, const char* format, ...);
  // Every cell of every row, row after row, into *values: a null-terminated
  // list of the pool, never empty with VASK_OK, and an array of its own on
  // every call (its texts may be shared with earlier answers). Without a
  // row VASK_ERR_NOT_FOUND and the shared empty list; the same after any
  // other failure except VASK_ERR_NO_MEMORY, which may leave null.
  int queryList(const char*** values, const char* format, ...);
  // Commits the open transaction, if any, then flushes the file (advisory).
  // VASK_OK with none open or on a store that is not open, else COMMIT's
  // code (the transaction may then still be open: roll it back).
  int commit();
  // Rolls back the open transaction, if any: VASK_OK with none open or on a
  // store that is not open, else ROLLBACK's code.
  int rollback();
  // Closes the connection without committing; status becomes
  // kVaskiStatusClosed. VASK_OK on a store that is not open, else the
  // close's code (VASK_ERR_BUSY while a statement of the caller's is not
  // finalized: the connection then goes with the last one). What was handed
  // out stays valid.
  int dbClose();
  // A block of `size` bytes owned by the pool; null when out of memory.
  void* allocBuffer(unsigned long size);

  // Internal to the library from here on.
  // Opens as dbOpen does, read-only: an existing file only, and no folder
  // made, no schema version loaded, no owner or mode changed.
  // VASK_ERR_NOT_FOUND without a file.
  VASK_HIDDEN int dbOpenReadOnly();
  VASK_HIDDEN bool isReadOnly() const;
  // Marks a store whose connection was opened read-only elsewhere (the
  // backup's reader) as a reader; false when that cannot be recorded.
  VASK_HIDDEN bool markReadOnly();
  // The library's own statements, compiled once and run with bound values
  // (one Arg per conversion); answers and out-parameters as queryNR,
  // querySingle and queryList give them for the statement's format text.
  VASK_HIDDEN int ownNR(const vaski::OwnStatement& statement, const vaski::Arg* args, int count);
  VASK_HIDDEN int ownSingle(const char** value, const vaski::OwnStatement& statement,
                            const vaski::Arg* args, int count);
  VASK_HIDDEN int ownList(const char*** values, const vaski::OwnStatement& statement,
                          const vaski::Arg* args, int count);
  // One row of `columns` cells as texts of the pool (SQL NULL as null):
  // VASK_ERR_NOT_FOUND without a row, VASK_ERR_DB for a row of another
  // width.
  VASK_HIDDEN int ownRecord(const char** cells, int columns, const vaski::OwnStatement& statement,
                            const vaski::Arg* args, int count);
  // Runs an own statement and hands each row to visit(row, context), which
  // answers VASK_OK for the next row, vaski::kRowsEnough to stop there, or a
  // code to stop with. VASK_OK once the rows run out or suffice; nothing
  // is put in the pool.
  VASK_HIDDEN int ownRows(const vaski::OwnStatement& statement, const vaski::Arg* args, int count,
                          int (*visit)(sqlite3_stmt* row, void* context), void* context);
  // Column `column` of the current row as a text of the pool (SQL NULL as
  // null); sets *failed when the text cannot be had.
  VASK_HIDDEN const char* columnText(sqlite3_stmt* statement, int column, bool* failed);

  // VASK_OK while the connection is open; kVaskiStatusClosed before it
  // opens and after dbClose; a failed constructor's code.
  int32_t status;
  // The plain SQLite connection, owned by the store: closed by dbClose or
  // the destructor (also one set by hand). Null while not open. Callers may
  // run their own statements on it, finalize them, and never close it.
  sqlite3* db;
  // True: no transaction is opened by itself; each change stands alone
  // unless the caller runs BEGIN.
  bool suppressAutoBegin;
  // Owns every text, list and block handed out.
  VaskiPool pool;
  // The database file's folder and name.
  std::string dirPath;
  std::string fileName;
  // The schema set (static data, not owned) and whether dbOpen reads the
  // file's version and loads what is missing.
  const char*** schemas;
  bool checkSchema;
  // Fixes the set's current version.
  schemaType type;

 private:
  VASK_HIDDEN int formatAndPrepare(sqlite3_stmt** statement, const char* format, va_list args,
                                   std::string* text);
  // A statement ready to step in `lease`: acquireFormatted formats and
  // compiles a caller's format for this run alone, acquireOwn leases an own
  // statement (kept compiled when it can be) with its values bound.
  VASK_HIDDEN int acquireFormatted(vaski::Lease& lease, const char* format, va_list args,
                                   std::string* question);
  VASK_HIDDEN int acquireOwn(vaski::Lease& lease, const vaski::OwnStatement& statement,
                             const vaski::Arg* args, int count);
  VASK_HIDDEN int runQuery(vaski::Lease& lease);
  VASK_HIDDEN int runSingle(vaski::Lease& lease, const char** value);
  VASK_HIDDEN int runList(vaski::Lease& lease, const char*** values, const std::string* question);

  // What the store keeps beside the fields above: whether it was opened
  // read-only, the compiled statements, and what lets results share texts.
  // Null only when it could not be allocated: statements are then compiled
  // for each run and texts are copied each time.
  std::unique_ptr<vaski::StoreExtras> extras_;
};

#endif  // VASK_DATA_STORE_H_
