// Where the store keeps its files and what its file holds: the names below
// the support folder, the backup's lock, the tables of a vask store and the
// look-up indexes the library makes. For programs that look at the store's
// files beside the library (the vask tool); the library uses the same
// names. Header only: constants, no symbol. C++17.
//
// Every name here is in stores and scripts already: changing one moves or
// renames what administrators and older libraries find.
#ifndef VASK_STORE_LAYOUT_H_
#define VASK_STORE_LAYOUT_H_

#include <sys/types.h>

#include <cstddef>

// The machine-wide support folder, unless the environment variable names
// another one (read with secure_getenv: a set-user-ID program keeps this).
inline constexpr const char* kVaskiSupportFolder = "/var/lib";
inline constexpr const char* kVaskiSupportFolderVariable = "VASK_SUPPORT_DIR";

// SUPPORT/Quillon, the store root (what vaskiDbPath gives), holds
// ROOT/vask/vask.db, the store, and ROOT/backup/vask.db, its backup.
inline constexpr const char* kVaskiStoreRootName = "Quillon";
inline constexpr const char* kVaskiStoreFolderName = "vask";
inline constexpr const char* kVaskiStoreFileName = "vask.db";
inline constexpr const char* kVaskiBackupFolderName = "backup";

// The kept generations of the backup: ROOT/vask/generations/, in the store
// folder, which only the super-user can change (the folder root:root 0755).
// Each is a checked copy named "vask.db." followed by the UTC time it was
// made, YYYYMMDDTHHMMSSZ, and "-2", "-3", ... when more fall in one second;
// the newest has the highest stamp. Each is root:80 mode 0644, so that any
// user can read it, put in place by one rename of a synced file whose name
// starts with the temporary prefix; the oldest beyond the number kept are
// removed after. vask backup keeps that many unless told another number.
inline constexpr const char* kVaskiGenerationsFolderName = "generations";
inline constexpr const char* kVaskiGenerationPrefix = "vask.db.";
inline constexpr const char* kVaskiGenerationTemporaryPrefix = ".vask.db.generation-";
inline constexpr mode_t kVaskiGenerationsFolderMode = 0755;
inline constexpr mode_t kVaskiGenerationMode = 0644;
inline constexpr gid_t kVaskiGenerationGroup = 80;
inline constexpr int kVaskiGenerationsKept = 7;
// The owner and modes the super-user gives the store folder and file: any
// user may read the store, only the super-user change it.
inline constexpr uid_t kVaskiStoreOwner = 0;
inline constexpr gid_t kVaskiStoreGroup = 80;
inline constexpr mode_t kVaskiStoreFolderMode = 0755;
inline constexpr mode_t kVaskiStoreFileMode = 0644;

// The file in the store folder (ROOT/vask, which only the super-user can
// change) whose advisory lock keeps two backups apart, and a backup from an
// adoption of another user's store file: the super-user's, of this mode,
// removed by its holder before it lets go.
// A backup waits that long for another, looking again at that interval,
// then gives up as busy; vask restore's own lock waits alike.
inline constexpr const char* kVaskiBackupLockName = "backup.lock";
inline constexpr mode_t kVaskiBackupLockMode = 0600;
inline constexpr int kVaskiBackupLockWaitMs = 10000;
inline constexpr int kVaskiBackupLockPollMs = 2;

// What a restore leaves in the store folder while it replaces the store:
// its files' names begin so (vask restore settles them). An older build
// linked the store file to such a name; the library's write open removes
// that second name when it finds one.
inline constexpr const char* kVaskiRestorePendingPrefix = ".vask.db.restore-";

// The newest schema version of a vask store: the library brings a store
// it opens for writing up to it. Beside its schema_version, a store's
// pcd_meta names the schema_compatibility_version a library must reach to
// open it at all; a store whose compatibility version is above this one
// needs a newer library.
inline constexpr int kVaskiNewestSchemaVersion = 2;

// The tables of a vask store: those of its first schema version (later
// versions add none).
inline constexpr const char* kVaskiStoreTables[] = {"pcd_meta",
                                                    "tolm_payload",
                                                    "tolm_collection",
                                                    "tolm_collection_payload",
                                                    "tolm_payload_constraint",
                                                    "collection_data",
                                                    "payload_data",
                                                    "upgraded_payloads"};

// An index for the store's look-ups by payload. The look-up indexes stand
// outside the schema versions: the library makes them with a new store or
// a schema upgrade, `vask optimize` adds those a store lacks, and a file
// without them answers the same, only slower. SQLite orders equal keys of
// an index by rowid, so no index here carries a column after its look-up's
// keys: rows with equal keys keep the order they were written in, which is
// the order a file without the index gives. Never rename one: an old store
// keeps the old name.
inline constexpr std::size_t kVaskiLookupIndexMaxColumns = 2;

struct VaskiLookupIndex {
  const char* name;                                  // "vask_lookup_...", a prefix no version uses
  const char* table;                                 // one of kVaskiStoreTables
  const char* columns[kVaskiLookupIndexMaxColumns];  // in key order; those unused are null
  // "CREATE INDEX IF NOT EXISTS name ON table (first, second);": what the
  // library runs, and bytes of the file format (SQLite keeps the CREATE
  // text in the file). The library's build checks that it names the parts.
  const char* statement;
};

// clang-format off
inline constexpr VaskiLookupIndex kVaskiLookupIndexes[] = {
    {"vask_lookup_collection_payload_by_payload", "tolm_collection_payload", {"payloadID"},
     "CREATE INDEX IF NOT EXISTS vask_lookup_collection_payload_by_payload ON tolm_collection_payload (payloadID);"},
    {"vask_lookup_payload_constraint_by_payloadb", "tolm_payload_constraint", {"payloadIDb", "constraintType"},
     "CREATE INDEX IF NOT EXISTS vask_lookup_payload_constraint_by_payloadb ON tolm_payload_constraint (payloadIDb, constraintType);"},
    {"vask_lookup_upgraded_payloads_by_upgraded", "upgraded_payloads", {"payloadIDUpgraded"},
     "CREATE INDEX IF NOT EXISTS vask_lookup_upgraded_payloads_by_upgraded ON upgraded_payloads (payloadIDUpgraded);"},
};
// clang-format on

// Definitions earlier builds gave a look-up index, which the stores they
// made still hold (an open never rewrites an index; `vask optimize` makes
// it anew). A file of another owner or a backup may hold these too.
struct VaskiEarlierLookupIndex {
  const char* name;       // one of kVaskiLookupIndexes' names
  const char* statement;  // as that build ran it
};

// clang-format off
inline constexpr VaskiEarlierLookupIndex kVaskiEarlierLookupIndexes[] = {
    {"vask_lookup_payload_constraint_by_payloadb",
     "CREATE INDEX IF NOT EXISTS vask_lookup_payload_constraint_by_payloadb ON tolm_payload_constraint (payloadIDb, constraintType, payloadID);"},
};
// clang-format on

#endif  // VASK_STORE_LAYOUT_H_
