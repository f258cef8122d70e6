/*
 * Runs a query to its end into rows of owned text, and turns a database file's bytes into an
 * in-memory connection. Failures are reported through *code, not thrown. Raw handles go to their
 * owners before the result is looked at, so an early return releases them.
 */
#include "vask_cli/sqlite_handles.h"

#include <cstring>

namespace vaskcli {

std::vector<Row> selectRows(sqlite3* db, const std::string& sql, int* code) {
  std::vector<Row> rows;
  sqlite3_stmt* raw = nullptr;
  *code = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  Statement statement(raw);
  if (*code != SQLITE_OK) return rows;
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    Row row;
    const int columns = sqlite3_column_count(statement.get());
    for (int column = 0; column < columns; ++column) {
      const unsigned char* text = sqlite3_column_text(statement.get(), column);
      if (text == nullptr) {
        // Reading the text of a non-NULL cell can fail for lack of memory, which also gives a null
        // pointer; the column type tells the two apart.
        if (sqlite3_column_type(statement.get(), column) != SQLITE_NULL) {
          *code = SQLITE_NOMEM;
          return rows;
        }
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(
            std::string(reinterpret_cast<const char*>(text),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column))));
      }
    }
    rows.push_back(std::move(row));
  }
  *code = step == SQLITE_DONE ? SQLITE_OK : step;
  // Rows read before a failure are returned too, so only *code tells whether the list is complete.
  return rows;
}

Connection openImage(const std::string& bytes, int* code) {
  sqlite3* raw = nullptr;
  *code = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  Connection db(raw);
  if (*code != SQLITE_OK) return nullptr;
  const sqlite3_int64 size = static_cast<sqlite3_int64>(bytes.size());
  // SQLite frees the copy with the connection.
  unsigned char* image =
      static_cast<unsigned char*>(sqlite3_malloc64(bytes.empty() ? 1 : bytes.size()));
  // At least one byte is requested, since sqlite3_malloc64(0) returns null and empty input would
  // then look like a lack of memory.
  if (image == nullptr) {
    *code = SQLITE_NOMEM;
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(image, bytes.data(), bytes.size());
  *code = sqlite3_deserialize(db.get(), "main", image, size, size,
                              SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  // With FREEONCLOSE SQLite frees the image even when this call fails, so freeing it here would be
  // a double free.
  if (*code != SQLITE_OK) return nullptr;
  return db;
}

}  // namespace vaskcli
