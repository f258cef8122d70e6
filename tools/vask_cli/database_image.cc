#include "vask_cli/database_image.h"

#include <cstring>

namespace vaskcli {

Connection openImage(const std::string& bytes, int* code) {
  sqlite3* raw = nullptr;
  *code = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  Connection db(raw);
  if (*code != SQLITE_OK) return nullptr;
  const sqlite3_int64 size = static_cast<sqlite3_int64>(bytes.size());
  // SQLite frees the copy with the connection.
  unsigned char* image =
      static_cast<unsigned char*>(sqlite3_malloc64(bytes.empty() ? 1 : bytes.size()));
  if (image == nullptr) {
    *code = SQLITE_NOMEM;
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(image, bytes.data(), bytes.size());
  *code = sqlite3_deserialize(db.get(), "main", image, size, size,
                              SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  if (*code != SQLITE_OK) return nullptr;
  return db;
}

}  // namespace vaskcli
