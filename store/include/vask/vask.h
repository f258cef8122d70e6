/*
 * vask: the machine-wide install record store.
 *
 * Conventions of this interface:
 *  (1) Every function returns an int result code: VASK_OK (0) on success,
 *      one of the VASK_ERR_... codes below otherwise. VASK_ERR_NOT_FOUND is
 *      the ordinary answer for an empty result; callers branch on it.
 *  (2) A session is an opaque vaskSession*. It is made by vaskOpenSession,
 *      vaskOpenSessionNoCreate or vaskOpenSessionReadOnly and destroyed by
 *      vaskCloseSession.
 *  (3) Every text, result list and record text handed out belongs to the
 *      session that produced it and stays valid until that session is
 *      closed. Callers never free them and never write to the texts.
 *  (4) A result list is an array of const char* ending with a null entry.
 *      Two-column queries are flat: key, value, key, value, ..., null. A
 *      column holding SQL NULL appears as a null entry. Every call hands
 *      out an array of its own, read from the store as it is then; the
 *      caller may reorder it. Its texts may be the very texts an earlier
 *      answer handed out.
 *  (5) Out-parameters after a failure, unless a function says otherwise:
 *      a. VASK_ERR_INVALID_ARG (a null pointer where a value is required,
 *         a state filter or constraint type out of range where a function
 *         checks it) comes before anything runs; out-parameters are left
 *         untouched.
 *      b. VASK_ERR_NOT_OPEN (a session that holds no data store): left
 *         untouched.
 *      c. A list getter's *list is the shared empty list (its first entry
 *         is the terminator) after VASK_ERR_NOT_FOUND and after any other
 *         failure, except
 *      d. VASK_ERR_NO_MEMORY, after which *list may be null: a caller that
 *         walks the list checks for null first.
 *      e. A value getter's *value is the value on VASK_OK (null for SQL
 *         NULL). After any other code but a and b it holds no value: null
 *         once the statement ran (no row, a failed step, a text that could
 *         not be copied), the shared empty text "" when it never ran (a
 *         closed store, a statement that could not be formatted or
 *         compiled).
 *      f. A record (vaskGetCollection, vaskGetPayload) is written only on
 *         VASK_OK.
 *  (6) Nothing thrown inside the library crosses this interface. Memory
 *      running out gives VASK_ERR_NO_MEMORY, except where a function below
 *      names another code.
 *  (7) A session serves one thread at a time. Several sessions, in one
 *      process or several, may use the store at once; a session holding
 *      uncommitted changes makes other writers wait up to 2000 ms (trying
 *      again every millisecond) and then fail with VASK_ERR_BUSY.
 *  (8) The first change of a session opens its transaction; commit, roll
 *      back or close (which commits) end it. A record function that fails
 *      halfway leaves what it changed before pending: roll back to undo it.
 *  (9) A session serves only the process that opened it. In a child of
 *      fork every call on an inherited session answers VASK_ERR_NOT_OPEN
 *      (vaskSessionDatabase gives null), and vaskCloseSession frees the
 *      handle there without touching the store: the parent's pending
 *      changes, journal and locks stay as they were, and the parent commits
 *      or closes as usual. A child that needs the store opens its own
 *      session.
 * (10) A commit that returned VASK_OK is on the disk: every commit on a
 *      connection the library opens, whoever makes it (the library, or the
 *      caller's own COMMIT on vaskSessionDatabase), syncs the database, its
 *      journal and the folder before it returns (SQLite's
 *      synchronous=EXTRA; a caller that lowers it loses this). When one of
 *      those syncs fails the call that needed it fails with VASK_ERR_IO and
 *      is not tried again (the system may have dropped the unwritten data
 *      already): what the caller then knows is only that the change may
 *      or may not be on the disk; a new session reads which it is.
 */
#ifndef VASK_VASK_H_
#define VASK_VASK_H_

#include <stdint.h>
#include <time.h>

#include "vask/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. No function produces 2, 7 or 15. */
#define VASK_OK 0                /* Success */
#define VASK_ERR_FAILED 1        /* General failure */
#define VASK_ERR_NO_MEMORY 3     /* Out of memory */
#define VASK_ERR_IO 4            /* Input/output or file-system failure */
#define VASK_ERR_MISSING 5       /* Something the operation needs is absent */
#define VASK_ERR_CONSTRAINT 6    /* A unique key or a trigger refused it */
#define VASK_ERR_NOT_FOUND 8     /* Nothing to return */
#define VASK_ERR_NOT_OPEN 9      /* The session holds no data store here */
#define VASK_ERR_INVALID_ARG 10  /* A required argument is missing or unusable */
#define VASK_ERR_ACCESS 11       /* Access refused */
#define VASK_ERR_DB 12           /* Any other database failure */
#define VASK_ERR_INCOMPATIBLE 13 /* The file needs a newer schema version */
#define VASK_ERR_BUSY 14         /* The store stayed locked past the timeout */
#define VASK_ERR_CONFLICT 16     /* A conflicting payload is installed */

/* Install states of a link. 1 and 3 carry no meaning but filter queries. */
#define VASK_STATE_UNINSTALLED 0 /* New link; the only deletable state */
#define VASK_STATE_INSTALLED 2   /* Installed */
#define VASK_STATE_ANY 4         /* Query filter only: any state */

/* Constraint types: (payloadID, payloadIDb, type). */
#define VASK_CONSTRAINT_CONFLICTS 0 /* payloadID conflicts with payloadIDb */
#define VASK_CONSTRAINT_UPGRADES 1  /* payloadID upgrades payloadIDb */
#define VASK_CONSTRAINT_REQUIRES 2  /* payloadID requires payloadIDb */

/* SQLite's connection type, for vaskSessionDatabase. */
struct sqlite3;

/* An open session on the store. Opaque. */
typedef struct vaskSession vaskSession;

/* One collection row, filled by vaskGetCollection. */
typedef struct VaskCollectionInfo {
  const char* collectionID;
  const char* collectionPayloadID;
  int32_t tsInstalled; /* first add, seconds since 1970 UTC */
  int32_t tsModified;  /* latest add, seconds since 1970 UTC */
} VaskCollectionInfo;

/* One payload row, filled by vaskGetPayload. */
typedef struct VaskPayloadInfo {
  const char* payloadID;
  const char* productFamily;
  const char* productName;
  const char* version;
  const char* signature;
} VaskPayloadInfo;

/* ---- Sessions ---------------------------------------------------------- */

/* Opens the store, creating its folders and file when missing (super-user
 * only). On success *session holds the handle; on any failure but
 * VASK_ERR_INVALID_ARG it is null. VASK_ERR_ACCESS when the store must be
 * made by an ordinary user, or when the super-user meets what fails the
 * rule of vaskLastRefusal (having first given the store root and the backup
 * folder their sticky bit and a store folder of its own that others may
 * write mode 0755), VASK_ERR_INCOMPATIBLE when the file needs newer
 * code. Out of memory: VASK_ERR_FAILED before the store opens (the handle,
 * the store's path), VASK_ERR_NO_MEMORY while it opens (VASK_ERR_FAILED
 * when a schema version fails to load). */
VASK_EXPORT int vaskOpenSession(vaskSession** session);

/* Like vaskOpenSession, but only when the database file exists already;
 * otherwise VASK_ERR_NOT_FOUND and *session is left as it was. The file is
 * looked for first: a null session gives VASK_ERR_NOT_FOUND without a file
 * and VASK_ERR_INVALID_ARG with one. Out of memory while looking:
 * VASK_ERR_NOT_FOUND. */
VASK_EXPORT int vaskOpenSessionNoCreate(vaskSession** session);

/* Opens the existing store for reading only: nothing is created, no schema
 * version is loaded and no owner or mode is changed, and the session's
 * writes fail. While a writer holds the store it tries again every few
 * milliseconds, up to 2000 ms. The super-user refuses what fails the rule
 * of vaskLastRefusal (VASK_ERR_ACCESS), repairing nothing: a store root
 * without its sticky bit, a store folder others may write, a link in the
 * folder's or the file's place. VASK_ERR_NOT_FOUND without a database file,
 * VASK_ERR_INCOMPATIBLE when the file needs newer code. On every failure
 * *session is left as it was. Out of memory: VASK_ERR_FAILED while the
 * store's path is composed, else VASK_ERR_NO_MEMORY. */
VASK_EXPORT int vaskOpenSessionReadOnly(vaskSession** session);

/* The session's SQLite connection, for the caller's own statements; owned
 * by the session and valid until it is closed. The caller finalizes its
 * statements before vaskCloseSession (which otherwise reports
 * VASK_ERR_BUSY) and never closes the connection. Null for a null session,
 * one without a data store, or one another process opened (see (9)). */
VASK_EXPORT struct sqlite3* vaskSessionDatabase(vaskSession* session);

/* Makes the session's pending changes durable (see (10)). VASK_OK with
 * nothing pending or a session without a data store; the failed COMMIT's
 * code (VASK_ERR_BUSY, ...) otherwise, after which the changes may still be
 * pending: roll them back. VASK_ERR_IO after a sync that failed: the
 * changes are no longer pending and may or may not be on the disk. */
VASK_EXPORT int vaskSessionCommit(vaskSession* session);

/* Discards the session's pending changes. VASK_ERR_INVALID_ARG for a null
 * session; VASK_OK with nothing pending or a session without a data store;
 * the failed ROLLBACK's code otherwise (VASK_ERR_NO_MEMORY, ...), which a
 * caller may try again. */
VASK_EXPORT int vaskSessionRollback(vaskSession* session);

/* Commits what is pending, closes the store and frees the handle and every
 * result it handed out. Reports the commit's failure code if the commit
 * fails (the changes are then lost; after VASK_ERR_IO from a failed sync
 * they may or may not be on the disk, see (10)), else the close's code. The handle is
 * freed in every case except a null one (VASK_ERR_INVALID_ARG); one without
 * a data store gives VASK_OK. In a process that did not open the session
 * (a child of fork) nothing is committed or closed: VASK_ERR_NOT_OPEN. */
VASK_EXPORT int vaskCloseSession(vaskSession* session);

/* ---- Collections and payloads ------------------------------------------ */

/* Adds a collection, or updates its collectionPayloadID and tsModified when
 * it exists already. */
VASK_EXPORT int vaskAddCollection(vaskSession* session, const char* collectionID,
                                  const char* collectionPayloadID);

/* Removes a collection with its links and data, and each member payload
 * that belongs to no other collection and superseded no payload.
 * VASK_ERR_CONSTRAINT while a link of it is not uninstalled. */
VASK_EXPORT int vaskRemoveCollection(vaskSession* session, const char* collectionID);

/* Writes (or replaces) the payload row, links it to the collection in state
 * VASK_STATE_UNINSTALLED, and adds the conflicts and upgrades constraints.
 * conflicts and upgrades are null-terminated lists; null means empty. */
VASK_EXPORT int vaskAddPayload(vaskSession* session, const char* collectionID,
                               const char* payloadID, const char* productFamily,
                               const char* productName, const char* version, const char* signature,
                               const char** conflicts, const char** upgrades);

/* Removes the payload and every payload recorded as replaced by it.
 * VASK_ERR_CONSTRAINT while one of their links is not uninstalled. */
VASK_EXPORT int vaskRemovePayload(vaskSession* session, const char* payloadID);

/* Adds the constraint row (payloadID, payloadIDb, constraintType). */
VASK_EXPORT int vaskAddPayloadConstraint(vaskSession* session, const char* payloadID,
                                         int constraintType, const char* payloadIDb);

/* Removes one constraint row, or every row of that type held by payloadID
 * when payloadIDb is null. Removing nothing is success. */
VASK_EXPORT int vaskRemovePayloadConstraint(vaskSession* session, const char* payloadID,
                                            int constraintType, const char* payloadIDb);

/* ---- Install state ----------------------------------------------------- */

/* Sets the link's state to VASK_STATE_UNINSTALLED or VASK_STATE_INSTALLED,
 * creating the link when missing. Installing checks conflicts
 * (VASK_ERR_CONFLICT) and keeps the upgrade record. */
VASK_EXPORT int vaskSetInstallState(vaskSession* session, const char* collectionID,
                                    const char* payloadID, int installState);

/* Reads the link's state into *installState. Unlike (5), *installState is
 * written after every code but VASK_ERR_INVALID_ARG: 0 unless VASK_OK (also
 * after VASK_ERR_NOT_FOUND, no link, and VASK_ERR_NOT_OPEN). */
VASK_EXPORT int vaskGetInstallState(vaskSession* session, const char* collectionID,
                                    const char* payloadID, int* installState);

/* ---- Queries ----------------------------------------------------------- */
/* installState filters take 0..3 (exact state) or VASK_STATE_ANY. */

/* Collection identifiers, oldest first. */
VASK_EXPORT int vaskGetCollections(vaskSession* session, const char*** list);
/* Payloads with at least one link in the state, each once. */
VASK_EXPORT int vaskGetPayloads(vaskSession* session, int installState, const char*** list);
/* Collections that hold the payload in the state. */
VASK_EXPORT int vaskGetPayloadCollections(vaskSession* session, int installState,
                                          const char* payloadID, const char*** list);
/* Collections that hold the payload, or a payload recorded as replaced by it. */
VASK_EXPORT int vaskGetPayloadCollectionsAcrossUpgrades(vaskSession* session, int installState,
                                                        const char* payloadID, const char*** list);
/* Payloads linked to the collection in the state. */
VASK_EXPORT int vaskGetCollectionPayloads(vaskSession* session, int installState,
                                          const char* collectionID, const char*** list);
/* payloadIDb of each constraint of the type (0..2) that the payload holds. */
VASK_EXPORT int vaskGetPayloadConstraint(vaskSession* session, const char* payloadID,
                                         int constraintType, const char*** list);
/* Data keys of a collection in a domain. */
VASK_EXPORT int vaskGetCollectionDataKeys(vaskSession* session, const char* collectionID,
                                          int domain, const char*** list);
/* Flat key, value pairs of a collection in a domain. */
VASK_EXPORT int vaskGetCollectionDataKeysAndValues(vaskSession* session, const char* collectionID,
                                                   int domain, const char*** list);
/* Data keys of a payload in a domain. */
VASK_EXPORT int vaskGetPayloadDataKeys(vaskSession* session, const char* payloadID, int domain,
                                       const char*** list);
/* Flat key, value pairs of a payload in a domain. */
VASK_EXPORT int vaskGetPayloadDataKeysAndValues(vaskSession* session, const char* payloadID,
                                                int domain, const char*** list);
/* Flat pairs: superseded payload, payload that replaced it. */
VASK_EXPORT int vaskGetUpgradedPayloadsKeysAndValues(vaskSession* session, const char*** list);
/* One collection data value (null for SQL NULL). */
VASK_EXPORT int vaskGetCollectionData(vaskSession* session, const char* collectionID, int domain,
                                      const char* key, const char** value);
/* One payload data value (null for SQL NULL). */
VASK_EXPORT int vaskGetPayloadData(vaskSession* session, const char* payloadID, int domain,
                                   const char* key, const char** value);
/* The collection's row; the record is written only on VASK_OK. */
VASK_EXPORT int vaskGetCollection(vaskSession* session, const char* collectionID,
                                  VaskCollectionInfo* info);
/* The payload's row; the record is written only on VASK_OK. */
VASK_EXPORT int vaskGetPayload(vaskSession* session, const char* payloadID, VaskPayloadInfo* info);

/* ---- Backup and modification time -------------------------------------- */

/* Copies the last committed state of the store into the backup file, in
 * any journal mode: the commits a WAL still holds are in the copy, which is
 * a file of its own (it needs no WAL beside it). VASK_ERR_NOT_FOUND without
 * a store (or when memory runs out while the paths are composed);
 * VASK_ERR_BUSY when the store stays locked past the busy timeout, or
 * another backup holds the backups' lock for 10 s (for the super-user a lock
 * only it can take, in the store folder); VASK_ERR_IO when the copy fails,
 * memory running out included, or the store is damaged: SQLite finds it
 * damaged, it holds no table at all, or the new copy fails quick_check
 * (vaskLastRefusal then says VASK_REFUSED_DAMAGED, and the previous backup
 * stays); the copy is checked before it replaces the previous backup.
 * VASK_ERR_ACCESS when the super-user meets a store or a backup folder that
 * fails the rule of vaskLastRefusal (it repairs nothing: a root write open
 * gives the store root and the backup folder their sticky bit), or an entry
 * it cannot set aside (the refusal names it); or the code of a failed
 * folder creation. The super-user sets aside (renames to a random name,
 * keeps the newest eight) whatever is at the backup file's place or its
 * journals' and is not its own regular file with one link, exchanges
 * another user's entry at the backup folder's place for a new folder (the
 * entry kept as backup.set-aside-...), and reads a store file of another
 * owner as an image only. The previous backup is kept whenever it fails. */
VASK_EXPORT int vaskBackup(void);

/* Stores the database file's modification time in *modTime.
 * VASK_ERR_NOT_FOUND without a store, or when memory runs out while its
 * path is composed (*modTime untouched). */
VASK_EXPORT int vaskGetLastModTime(time_t* modTime);

/* ---- What the super-user refused --------------------------------------- */

/* Kinds of item the super-user refuses to hand to SQLite (VaskRefusal). */
#define VASK_REFUSED_OWNER 1       /* another user owns it */
#define VASK_REFUSED_WRITABLE 2    /* others may change it (no sticky bit) */
#define VASK_REFUSED_LINK 3        /* a symbolic link in a folder's or file's place */
#define VASK_REFUSED_NOT_REGULAR 4 /* a journal that is not a regular file */
#define VASK_REFUSED_HARD_LINKS 5  /* a file with more than one hard link */
#define VASK_REFUSED_SCHEMA                         \
  6 /* a file of another user, or a backup, holding \
       objects no schema version makes */
#define VASK_REFUSED_DAMAGED                     \
  7 /* a store vaskBackup would not copy: SQLite \
       finds it damaged, or it holds no table */
#define VASK_REFUSED_JOURNAL_MODE                 \
  8 /* a file of another user, or a backup, whose \
       header asks for a WAL (not a rollback journal) */
#define VASK_REFUSED_HOT_JOURNAL                     \
  9 /* a journal left beside a file of another user, \
       which the super-user does not replay */

/* The item behind the calling thread's latest VASK_ERR_ACCESS refusal, or
 * the store vaskBackup found damaged (VASK_REFUSED_DAMAGED). */
typedef struct VaskRefusal {
  const char* item;   /* the folder or file, as walked down from "/" */
  const char* reason; /* what is wrong with it, in words */
  int kind;           /* VASK_REFUSED_... */
} VaskRefusal;

/* The super-user hands SQLite nothing unless every folder from "/" down to
 * the file's can be changed only by the super-user, or is its own with the
 * sticky bit (its entries then must be the super-user's), and the file and
 * its journals are regular files with one link. Each open by the
 * super-user (sessions, VaskiDataStore), vaskBackup and
 * vaskOpenBackupReadOnly forget the thread's refusal first and record the
 * one that makes them fail with VASK_ERR_ACCESS; vaskBackup, for any
 * user, also records a damaged store (VASK_REFUSED_DAMAGED: the item is
 * the store's database file, the reason SQLite's words) when it fails
 * with VASK_ERR_IO because of it. VASK_OK fills *refusal;
 * its texts stay valid until the thread's next such call. VASK_ERR_NOT_FOUND
 * when that call refused nothing (or none was made), VASK_ERR_INVALID_ARG
 * for a null refusal. Never allocates. */
VASK_EXPORT int vaskLastRefusal(VaskRefusal* refusal);

/* Opens the backup file (ROOT/Quillon/backup/vask.db) for reading only, as
 * a session whose connection (vaskSessionDatabase) is the backup's. For the
 * super-user only when it may trust it: the backup folder passes the rule
 * above, the file is the super-user's, regular, with one link, and holds
 * nothing but what the schema versions and the look-up indexes make;
 * otherwise VASK_ERR_ACCESS and vaskLastRefusal says why. For everyone the
 * file is read as an image (immutable: no lock, and no journal beside it
 * is needed or looked at). VASK_ERR_NOT_FOUND without a backup. *session is
 * written only on VASK_OK. */
VASK_EXPORT int vaskOpenBackupReadOnly(vaskSession** session);

#ifdef __cplusplus
} /* extern "C" */

/* A frozen name that says more than it does: it checks no integrity, it
 * only tells a lost store from a present one.
 * VASK_ERR_MISSING when the database file is gone while a backup exists;
 * VASK_OK in every other case, memory running out included. Looks at
 * nothing inside the files. Declared for C++ only: its exported name is
 * type-encoded (vaskVerifyIntegrity()), so C cannot call it. */
VASK_EXPORT int vaskVerifyIntegrity();
#endif

#endif /* VASK_VASK_H_ */
