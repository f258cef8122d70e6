// What the benchmarks share: a store in a scratch support folder, stores
// filled quickly with many payloads, and SQLite statements prepared once.
#ifndef VASK_BENCH_BENCH_SUPPORT_H_
#define VASK_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/support_folder.h"
#include "vask/vask.h"

// Ends the benchmark (a function of benchmark::State& state) with an error
// when the condition fails.
#define BENCH_CHECK(condition)                    \
  do {                                            \
    if (!(condition)) {                           \
      state.SkipWithError("failed: " #condition); \
      return;                                     \
    }                                             \
  } while (0)

namespace vaskbench {

// A fresh support folder for one benchmark run, removed afterwards. The
// library's store is at storeFile(); rawFile() is a second database for the
// SQLite side, outside the store folder.
class ScratchStore {
 public:
  // The folder a store made now goes to: one that holds it, never the
  // machine's own.
  ScratchStore() : folder_("/tmp", "vask-bench") {}

  std::string storeFile() const { return folder_.dbPath(); }
  std::string rawFile() const { return folder_.path() + "/raw.db"; }

 private:
  vasktest::SupportFolder folder_;
};

inline std::string payloadName(long i) {
  char name[32];
  std::snprintf(name, sizeof name, "payload-%07ld", i);
  return name;
}

// Copies a file and flushes the copy: otherwise the first commit on it
// would pay for writing the whole file out.
inline bool copyFile(const std::string& from, const std::string& to) {
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in.good() || !out.good()) return false;
  }
  const int fd = ::open(to.c_str(), O_RDWR);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// A statement prepared once; run() binds texts and an optional number,
// steps to the end and answers false on any unexpected result.
class Prepared {
 public:
  Prepared(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Prepared() { sqlite3_finalize(statement_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }

  // Binds text parameters from 1 on, then `number` (when >= 0) after them.
  template <typename... Texts>
  bool bind(long long number, Texts... texts) {
    int index = 0;
    for (const char* text : {texts...}) {
      if (sqlite3_bind_text(statement_, ++index, text, -1, SQLITE_STATIC) != SQLITE_OK) {
        return false;
      }
    }
    return number < 0 || sqlite3_bind_int64(statement_, ++index, number) == SQLITE_OK;
  }
  // Steps to the end; rows counts the rows seen.
  bool run(int* rows = nullptr) {
    int step;
    int seen = 0;
    while ((step = sqlite3_step(statement_)) == SQLITE_ROW) ++seen;
    if (rows != nullptr) *rows = seen;
    return sqlite3_reset(statement_) == SQLITE_OK && step == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

inline bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A connection opened as the library opens the store.
inline sqlite3* openRaw(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  return db;
}

// Makes the library's store (schema and lookup indexes, through a session)
// and fills it with collection "C" holding `count` payloads in `linkState`,
// then copies it to the SQLite side's file. False on any failure.
inline bool makeStores(const ScratchStore& scratch, long count, int linkState) {
  vaskSession* session = nullptr;
  if (vaskOpenSession(&session) != VASK_OK) return false;
  bool made = vaskAddCollection(session, "C", "{C}") == VASK_OK;
  made = vaskCloseSession(session) == VASK_OK && made;
  if (!made) return false;
  sqlite3* db = openRaw(scratch.storeFile());
  if (db == nullptr) return false;
  {
    Prepared payload(db,
                     "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, "
                     "signature) VALUES (?, 'family', 'name', '1.0', 'sig')");
    Prepared link(db,
                  "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
                  "tsInstalled) VALUES ('C', ?, ?, 1700000000)");
    made = payload.ok() && link.ok() && exec(db, "BEGIN");
    for (long i = 0; made && i < count; ++i) {
      const std::string id = payloadName(i);
      made = payload.bind(-1, id.c_str()) && payload.run() && link.bind(linkState, id.c_str()) &&
             link.run();
    }
    made = made && exec(db, "COMMIT");
  }
  sqlite3_close(db);
  return made && copyFile(scratch.storeFile(), scratch.rawFile());
}

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reports the two sides: microseconds per operation of each and their
// ratio. The benchmark's own time is the library's.
inline void reportSides(benchmark::State& state, double librarySeconds, double sqliteSeconds,
                        double operations) {
  state.counters["lib_us"] = 1e6 * librarySeconds / operations;
  state.counters["sqlite_us"] = 1e6 * sqliteSeconds / operations;
  state.counters["ratio"] = sqliteSeconds > 0 ? librarySeconds / sqliteSeconds : 0;
}

}  // namespace vaskbench

#endif  // VASK_BENCH_BENCH_SUPPORT_H_
