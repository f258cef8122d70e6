// Sessions: a caller's open connection to the machine-wide store.
#include <new>
#include <string>

#include "store/location.h"
#include "store/session.h"
#include "vask/data_store.h"
#include "vask/file_helpers.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

void destroySession(vaskSession* session) {
  delete session->store;
  delete session;
}

}  // namespace

extern "C" {

int vaskOpenSession(vaskSession** session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  vaskSession* handle = new (std::nothrow) vaskSession{nullptr};
  if (handle == nullptr) {
    *session = nullptr;
    return VASK_ERR_FAILED;
  }
  try {
    std::string folder;
    if (!vaski::storeFolderPath(folder)) {
      destroySession(handle);
      *session = nullptr;
      return VASK_ERR_FAILED;
    }
    handle->store = new (std::nothrow)
        VaskiDataStore(folder, vaski::dbName, gVaskSchemas, false, false, kSchemaTypeVask);
  } catch (...) {
    handle->store = nullptr;
  }
  if (handle->store == nullptr) {
    destroySession(handle);
    *session = nullptr;
    return VASK_ERR_FAILED;
  }
  int status = handle->store->status;
  if (status != VASK_OK) {
    destroySession(handle);
    *session = nullptr;
    return status;
  }
  *session = handle;
  return VASK_OK;
}

int vaskOpenSessionNoCreate(vaskSession** session) {
  try {
    std::string path;
    if (!vaski::databaseFilePath(path) || !vaskiFileExists(path)) return VASK_ERR_NOT_FOUND;
  } catch (...) {
    return VASK_ERR_NOT_FOUND;
  }
  return vaskOpenSession(session);
}

int vaskOpenSessionReadOnly(vaskSession** session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  vaskSession* handle = new (std::nothrow) vaskSession{nullptr};
  if (handle == nullptr) return VASK_ERR_NO_MEMORY;
  int status = VASK_ERR_NO_MEMORY;
  try {
    std::string folder;
    if (!vaski::storeFolderPath(folder)) {
      status = VASK_ERR_FAILED;
    } else {
      handle->store = new VaskiDataStore();
      handle->store->dirPath = folder;
      handle->store->fileName = vaski::dbName;
      handle->store->schemas = gVaskSchemas;
      handle->store->type = kSchemaTypeVask;
      handle->store->checkSchema = true;
      handle->store->readOnly = true;
      status = handle->store->dbOpen();
    }
  } catch (...) {
    status = VASK_ERR_NO_MEMORY;
  }
  if (status != VASK_OK) {
    destroySession(handle);
    return status;
  }
  *session = handle;
  return VASK_OK;
}

sqlite3* vaskSessionDatabase(vaskSession* session) {
  if (session == nullptr || session->store == nullptr) return nullptr;
  return session->store->db;
}

int vaskSessionCommit(vaskSession* session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  if (session->store == nullptr) return VASK_OK;
  return session->store->commit();
}

int vaskSessionRollback(vaskSession* session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  if (session->store == nullptr) return VASK_OK;
  return session->store->rollback();
}

int vaskCloseSession(vaskSession* session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  int rc = VASK_OK;
  if (session->store != nullptr) {
    // A commit that fails loses the pending changes when the connection
    // closes: the caller must hear of it, not VASK_OK.
    int committed = session->store->commit();
    int closed = session->store->dbClose();
    rc = committed != VASK_OK ? committed : closed;
  }
  destroySession(session);
  return rc;
}

}  // extern "C"
