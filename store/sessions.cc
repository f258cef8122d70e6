// Sessions: a caller's open connection to the machine-wide store.
#include <memory>
#include <new>
#include <string>

#include "store/guarded.h"
#include "store/location.h"
#include "store/session.h"
#include "vask/data_store.h"
#include "vask/file_helpers.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

using vaski::guarded;

// Opens the read-write session; a failure leaves *session null.
int openSession(vaskSession** session) {
  // The handle owns the session and, later, its store until release() at the end, so each early
  // return frees both and the caller's pointer stays as it was.
  std::unique_ptr<vaskSession> handle(new (std::nothrow) vaskSession{nullptr});
  if (!handle) return VASK_ERR_FAILED;
  std::string folder;
  if (!vaski::storeFolderPath(folder)) return VASK_ERR_FAILED;
  handle->store.reset(new (std::nothrow) VaskiDataStore(folder, vaski::dbName, gVaskSchemas, false,
                                                        false, kSchemaTypeVask));
  if (!handle->store) return VASK_ERR_FAILED;
  // The constructor leaves the outcome of its open in status, so a store that was allocated may
  // still be unusable and must not be handed out before this check.
  const int status = handle->store->status;
  if (status != VASK_OK) return status;
  *session = handle.release();
  return VASK_OK;
}

// Unlike openSession, this starts from a default-constructed store and opens it in a separate
// step. The folder, file name and schema fields must be filled in before dbOpenReadOnly() runs,
// and *session is written only once that succeeds.
int openReadOnly(vaskSession** session) {
  std::unique_ptr<vaskSession> handle(new (std::nothrow) vaskSession{nullptr});
  if (!handle) return VASK_ERR_NO_MEMORY;
  std::string folder;
  if (!vaski::storeFolderPath(folder)) return VASK_ERR_FAILED;
  handle->store = std::make_unique<VaskiDataStore>();
  VaskiDataStore& store = *handle->store;
  store.dirPath = folder;
  store.fileName = vaski::dbName;
  store.schemas = gVaskSchemas;
  store.type = kSchemaTypeVask;
  store.checkSchema = true;
  const int status = store.dbOpenReadOnly();
  if (status != VASK_OK) return status;
  *session = handle.release();
  return VASK_OK;
}

}  // namespace

extern "C" {

int vaskOpenSession(vaskSession** session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  *session = nullptr;
  return guarded(VASK_ERR_FAILED, [&] { return openSession(session); });
}

// Looks for the database file first and goes on to the ordinary read-write open only when it is
// there. The null check is left to vaskOpenSession, so a null session with no database file gives
// VASK_ERR_NOT_FOUND, not VASK_ERR_INVALID_ARG.
int vaskOpenSessionNoCreate(vaskSession** session) {
  const int found = guarded(VASK_ERR_NOT_FOUND, [] {
    std::string path;
    return vaski::databaseFilePath(path) && vaskiFileExists(path) ? VASK_OK : VASK_ERR_NOT_FOUND;
  });
  if (found != VASK_OK) return found;
  return vaskOpenSession(session);
}

int vaskOpenSessionReadOnly(vaskSession** session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  return guarded(VASK_ERR_NO_MEMORY, [&] { return openReadOnly(session); });
}

// The connection still belongs to the session's store: the caller must not close it, nor use it
// after vaskCloseSession.
sqlite3* vaskSessionDatabase(vaskSession* session) {
  if (session == nullptr || session->store == nullptr) return nullptr;
  return session->store->db;
}

int vaskSessionCommit(vaskSession* session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  // A handle without a store has nothing pending, so this counts as success; rollback and close
  // treat it the same way.
  if (session->store == nullptr) return VASK_OK;
  return guarded([&] { return session->store->commit(); });
}

int vaskSessionRollback(vaskSession* session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  if (session->store == nullptr) return VASK_OK;
  return guarded([&] { return session->store->rollback(); });
}

// Takes ownership of a non-null session: it is freed even when an error is returned, so the caller
// must not use it or close it again.
int vaskCloseSession(vaskSession* session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  // The handle and its store go on every way out.
  const std::unique_ptr<vaskSession> handle(session);
  if (handle->store == nullptr) return VASK_OK;
  return guarded([&] {
    // A commit that fails loses the pending changes when the connection
    // closes: the caller must hear of it, not VASK_OK.
    const int committed = handle->store->commit();
    // Runs even after a failed commit, whose code then takes precedence: a busy commit followed by
    // a clean close still returns the busy code.
    const int closed = handle->store->dbClose();
    return committed != VASK_OK ? committed : closed;
  });
}

}  // extern "C"
