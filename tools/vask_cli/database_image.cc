#include "vask_cli/database_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vask_cli/folder_files.h"
#include "vask_cli/statement.h"

namespace vaskcli {

namespace {

// The header's file format versions (bytes 18 and 19): 2 in WAL mode.
constexpr sqlite3_int64 kWalFormatOffset = 18;
constexpr sqlite3_int64 kSchemaCookieOffset = 40;
constexpr char kRollbackJournalFormat = 1;

}  // namespace

Connection openImage(const std::string& bytes, int* code) {
  sqlite3* raw = nullptr;
  *code = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  // A failed open can still leave a handle to close, so it gets its owner before the code is
  // looked at.
  Connection db(raw);
  if (*code != SQLITE_OK) return nullptr;
  const sqlite3_int64 size = static_cast<sqlite3_int64>(bytes.size());
  // SQLite frees the copy with the connection.
  unsigned char* image =
      static_cast<unsigned char*>(sqlite3_malloc64(bytes.empty() ? 1 : bytes.size()));
  // An empty string asked for one byte: sqlite3_malloc64(0) returns null, which would pass for
  // lack of memory here.
  if (image == nullptr) {
    *code = SQLITE_NOMEM;
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(image, bytes.data(), bytes.size());
  *code = sqlite3_deserialize(db.get(), "main", image, size, size,
                              SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  // Because of FREEONCLOSE, SQLite frees the buffer on failure too.
  if (*code != SQLITE_OK) return nullptr;
  return db;
}

bool readThroughHandle(sqlite3_file* file, std::string& bytes) {
  sqlite3_int64 size = 0;
  if (file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) {
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size), '\0');
  for (sqlite3_int64 offset = 0; offset < size;) {
    const int amount = static_cast<int>(std::min<sqlite3_int64>(size - offset, kReadBlock));
    if (file->pMethods->xRead(file, &bytes[static_cast<std::size_t>(offset)], amount, offset) !=
        SQLITE_OK) {
      return false;
    }
    offset += amount;
  }
  return true;
}

bool committedImage(sqlite3* db, std::uint32_t cookie, std::string& bytes) {
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE, nullptr);
  Connection memory(opened);
  bool copied = false;
  if (rc == SQLITE_OK && memory) {
    if (sqlite3_backup* run = sqlite3_backup_init(memory.get(), "main", db, "main")) {
      const int stepped = sqlite3_backup_step(run, -1);
      // The finish frees the backup whatever the step gave. It does not report a step that ended
      // busy or locked, so only SQLITE_DONE proves that every page was copied.
      copied = sqlite3_backup_finish(run) == SQLITE_OK && stepped == SQLITE_DONE;
    }
  }
  sqlite3_int64 size = 0;
  unsigned char* image = copied ? sqlite3_serialize(memory.get(), "main", &size, 0) : nullptr;
  if (image == nullptr || size < kSchemaCookieOffset + 4) {
    sqlite3_free(image);
    sqlite3_file* file = nullptr;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
           readThroughHandle(file, bytes);
  }
  bytes.assign(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
  sqlite3_free(image);
  // Read and write version both become 1: SQLite cannot use a deserialized database whose header
  // still says WAL.
  bytes[kWalFormatOffset] = bytes[kWalFormatOffset + 1] = kRollbackJournalFormat;
  // The header keeps the cookie with its highest byte first: 258 becomes 0, 0, 1, 2 in bytes 40 to
  // 43.
  for (int shift = 0; shift < 4; ++shift) {
    bytes[kSchemaCookieOffset + 3 - shift] = static_cast<char>((cookie >> (8 * shift)) & 0xff);
  }
  return true;
}

std::uint32_t schemaCookie(sqlite3* db) {
  int code = SQLITE_OK;
  std::vector<Row> rows = selectRows(db, "PRAGMA schema_version", &code);
  if (code != SQLITE_OK || rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
  // A negative text is taken too: stoul wraps "-1", and the cast leaves 0xFFFFFFFF.
  return static_cast<std::uint32_t>(std::stoul(*rows[0][0]));
}

bool passesIntegrityCheck(const std::string& bytes) {
  int code = SQLITE_OK;
  Connection image = openImage(bytes, &code);
  if (!image) return false;
  std::vector<Row> rows = selectRows(image.get(), "PRAGMA integrity_check", &code);
  return code == SQLITE_OK && rows.size() == 1 && !rows[0].empty() &&
         rows[0][0] == std::string("ok");
}

}  // namespace vaskcli
