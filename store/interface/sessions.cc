// Sessions: a caller's open connection to the machine-wide store.
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "store/system/location.h"
#include "vask/data_store.h"
#include "vask/file_helpers.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

using vaski::guarded;
using vaski::storeHere;

// A session inherited through fork: its connection, its journal and its
// cached pages are the opener's. Closing it here would roll back and
// unlink the opener's journal (or checkpoint its WAL) under the opener's
// locks, which this process does not hold. It is left as it is; only the
// results it handed out, plain memory of the library's, are freed.
void abandonInherited(std::unique_ptr<VaskiDataStore> store) noexcept {
  VaskiDataStore* inherited = store.release();
  for (void* block : inherited->pool.blocks) std::free(block);
  inherited->pool.blocks.clear();
}

// Opens the read-write session; a failure leaves *session null.
int openSession(vaskSession** session) {
  std::unique_ptr<vaskSession> handle(new (std::nothrow) vaskSession{nullptr});
  if (!handle) return VASK_ERR_FAILED;
  std::string folder;
  if (!vaski::storeFolderPath(folder)) return VASK_ERR_FAILED;
  handle->store.reset(new (std::nothrow) VaskiDataStore(folder, kVaskiStoreFileName, gVaskSchemas,
                                                        false, false, kSchemaTypeVask));
  if (!handle->store) return VASK_ERR_FAILED;
  const int status = handle->store->status;
  if (status != VASK_OK) return status;
  *session = handle.release();
  return VASK_OK;
}

int openReadOnly(vaskSession** session) {
  std::unique_ptr<vaskSession> handle(new (std::nothrow) vaskSession{nullptr});
  if (!handle) return VASK_ERR_NO_MEMORY;
  std::string folder;
  if (!vaski::storeFolderPath(folder)) return VASK_ERR_FAILED;
  handle->store = std::make_unique<VaskiDataStore>();
  VaskiDataStore& store = *handle->store;
  store.dirPath = folder;
  store.fileName = kVaskiStoreFileName;
  store.schemas = gVaskSchemas;
  store.type = kSchemaTypeVask;
  store.checkSchema = true;
  const int status = store.dbOpenReadOnly();
  if (status != VASK_OK) return status;
  *session = handle.release();
  return VASK_OK;
}

// Commits or rolls back the session's transaction: VASK_OK for a handle
// without a store, VASK_ERR_NOT_OPEN for one another process opened.
int endTransaction(vaskSession* session, int (VaskiDataStore::*end)()) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  if (session->store == nullptr) return VASK_OK;
  VaskiDataStore* store = storeHere(session);
  if (store == nullptr) return VASK_ERR_NOT_OPEN;
  return guarded([&] { return (store->*end)(); });
}

}  // namespace

extern "C" {

int vaskOpenSession(vaskSession** session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  *session = nullptr;
  return guarded(VASK_ERR_FAILED, [&] { return openSession(session); });
}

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

sqlite3* vaskSessionDatabase(vaskSession* session) {
  if (session == nullptr) return nullptr;
  VaskiDataStore* store = storeHere(session);
  return store != nullptr ? store->db : nullptr;
}

int vaskSessionCommit(vaskSession* session) {
  return endTransaction(session, &VaskiDataStore::commit);
}

int vaskSessionRollback(vaskSession* session) {
  return endTransaction(session, &VaskiDataStore::rollback);
}

int vaskCloseSession(vaskSession* session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  // The handle and its store go on every way out.
  const std::unique_ptr<vaskSession> handle(session);
  if (handle->store == nullptr) return VASK_OK;
  if (!handle->opener.isCurrentProcess()) {
    abandonInherited(std::move(handle->store));
    return VASK_ERR_NOT_OPEN;
  }
  return guarded([&] {
    // A commit that fails loses the pending changes when the connection
    // closes: the caller must hear of it, not VASK_OK.
    const int committed = handle->store->commit();
    const int closed = handle->store->dbClose();
    return committed != VASK_OK ? committed : closed;
  });
}

}  // extern "C"
