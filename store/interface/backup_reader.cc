// vaskOpenBackupReadOnly: the backup as a read-only session, for a restore
// that must know the backup is the super-user's own before it reads it.
#include <sqlite3.h>

#include <memory>
#include <new>
#include <string>

#include "store/engine/read_wait.h"
#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "store/system/location.h"
#include "store/system/sqlite_handles.h"
#include "store/system/store_folder_guard.h"
#include "vask/data_store.h"
#include "vask/file_helpers.h"
#include "vask/schemas.h"
#include "vask/vask.h"

namespace {

int openBackup(vaskSession** session) {
  std::unique_ptr<vaskSession> handle(new (std::nothrow) vaskSession{nullptr});
  if (!handle) return VASK_ERR_NO_MEMORY;
  std::string folder;
  std::string path;
  if (!vaski::backupFolderPath(folder) || !vaski::backupFilePath(path)) return VASK_ERR_NOT_FOUND;
  handle->store = std::make_unique<VaskiDataStore>();

  vaski::StoreFolderGuard guard;
  if (vaski::StoreFolderGuard::applies()) {
    vaski::GuardOptions options;
    options.ownFileOnly = true;
    const int rc = guard.open(folder, kVaskiStoreFileName, options);
    if (rc == VASK_ERR_FAILED) return VASK_ERR_NOT_FOUND;  // no file there
    if (rc != VASK_OK) return rc;
    path = guard.databasePath();
  } else if (!vaskiFileExists(path)) {
    return VASK_ERR_NOT_FOUND;
  } else {
    // Read as an image by everyone: nothing beside it is made or replayed.
    path = vaski::imageUri(path);
  }
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI, guard.vfs());
  vaski::Connection db(raw);
  if (rc != SQLITE_OK) return vaskiSQLiteErrorMap(rc);
  rc = guard.handTo(db.get());
  if (rc != VASK_OK) return rc;
  vaski::pollWhileBusy(db.get());
  // A file SQLite cannot read as a database holds no schema to run: it is
  // handed out, and the caller's own reads say what it is.
  rc = guard.admit(db.get(), gVaskSchemas);
  if (rc != VASK_OK && rc != VASK_ERR_IO) return rc;

  VaskiDataStore& store = *handle->store;
  if (!store.markReadOnly()) return VASK_ERR_NO_MEMORY;
  store.dirPath = folder;
  store.fileName = kVaskiStoreFileName;
  store.schemas = gVaskSchemas;
  store.type = kSchemaTypeVask;
  store.db = db.release();
  store.status = VASK_OK;
  *session = handle.release();
  return VASK_OK;
}

}  // namespace

extern "C" int vaskOpenBackupReadOnly(vaskSession** session) {
  if (session == nullptr) return VASK_ERR_INVALID_ARG;
  return vaski::guarded(VASK_ERR_NO_MEMORY, VASK_ERR_FAILED, [&] { return openBackup(session); });
}
