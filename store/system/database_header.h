// The places in an SQLite database file's header that the library reads
// and puts back: its first bytes, where the page size, the file format's
// write and read versions (2 in WAL mode) and the schema cookie stand.
#ifndef VASK_STORE_SYSTEM_DATABASE_HEADER_H_
#define VASK_STORE_SYSTEM_DATABASE_HEADER_H_

#include <cstddef>

namespace vaski {

inline constexpr std::size_t kHeaderSize = 100;
inline constexpr char kHeaderMagic[] = "SQLite format 3";
inline constexpr std::size_t kPageSizeOffset = 16;
inline constexpr std::size_t kWriteVersionOffset = 18;
inline constexpr std::size_t kReadVersionOffset = 19;
inline constexpr std::size_t kSchemaCookieOffset = 40;
// The versions' values: a file with a rollback journal, and one in WAL mode.
inline constexpr unsigned char kRollbackJournalFormat = 1;
inline constexpr unsigned char kWalFormat = 2;

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_DATABASE_HEADER_H_
