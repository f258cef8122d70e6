// The library against SQLite doing the same statements directly: prepared
// once, bound, in one transaction, on a copy of the same store file. The
// two sides alternate inside every benchmark run, so that the machine's
// drift hits both; every result code is checked inside the timed loops.
// Counters: lib_us and sqlite_us per operation, and their ratio.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using vaskbench::Clock;
using vaskbench::payloadName;
using vaskbench::Prepared;
using vaskbench::reportSides;
using vaskbench::ScratchStore;
using vaskbench::secondsSince;

// The statements the library runs for its record functions, prepared once.
struct SqliteSide {
  explicit SqliteSide(sqlite3* connection)
      : db(connection),
        addPayload(db,
                   "INSERT OR REPLACE INTO tolm_payload (payloadID, productFamily, productName, "
                   "version, signature) VALUES (?, 'family', 'name', '1.0', 'sig')"),
        addLink(db,
                "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
                "tsInstalled) VALUES ('C', ?, 0, ?)"),
        declaredOn(db,
                   "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = ? AND "
                   "constraintType=?"),
        declaredBy(db,
                   "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = ? AND "
                   "constraintType=?"),
        setLink(db,
                "INSERT OR REPLACE INTO tolm_collection_payload (collectionID, payloadID, "
                "installState, tsInstalled) VALUES ('C', ?, ?, 1700000001)"),
        getState(db,
                 "SELECT installState FROM tolm_collection_payload WHERE collectionID = 'C' AND "
                 "payloadID = ?"),
        members(db, "SELECT payloadID FROM tolm_collection_payload WHERE collectionID = ?"),
        holders(db, "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = ? LIMIT 2"),
        superseded(db,
                   "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = ? "
                   "ORDER BY rowid"),
        deletePayload(db, "DELETE FROM tolm_payload WHERE payloadID = ?"),
        deleteCollection(db, "DELETE FROM tolm_collection WHERE collectionID = ?") {}

  bool ok() const {
    return addPayload.ok() && addLink.ok() && declaredOn.ok() && declaredBy.ok() && setLink.ok() &&
           getState.ok() && members.ok() && holders.ok() && superseded.ok() && deletePayload.ok() &&
           deleteCollection.ok();
  }
  // vaskAddPayload without constraints.
  bool record(const char* id) {
    return addPayload.bind(-1, id) && addPayload.run() && addLink.bind(1700000000, id) &&
           addLink.run();
  }
  // vaskSetInstallState: the conflict and upgrade look-ups for an install,
  // then the link.
  bool setState(const char* id, int state) {
    if (state == VASK_STATE_INSTALLED) {
      for (int type : {VASK_CONSTRAINT_CONFLICTS, VASK_CONSTRAINT_UPGRADES}) {
        if (!declaredOn.bind(type, id) || !declaredOn.run()) return false;
        if (!declaredBy.bind(type, id) || !declaredBy.run()) return false;
      }
    }
    return setLink.bind(state, id) && setLink.run();
  }
  bool readState(const char* id, int* value) {
    if (!getState.bind(-1, id)) return false;
    if (sqlite3_step(getState.get()) != SQLITE_ROW) return false;
    *value = sqlite3_column_int(getState.get(), 0);
    return getState.run();
  }
  // vaskRemovePayload without superseded payloads to take along.
  bool removePayload(const char* id) {
    int rows = 0;
    return superseded.bind(-1, id) && superseded.run(&rows) && deletePayload.bind(-1, id) &&
           deletePayload.run();
  }
  // vaskRemoveCollection: each member held nowhere else (two holders are
  // enough to tell) and superseding nothing goes, then the collection.
  bool removeCollection(const char* id) {
    std::vector<std::string> names;
    if (!members.bind(-1, id)) return false;
    int step;
    while ((step = sqlite3_step(members.get())) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(members.get(), 0)));
    }
    if (sqlite3_reset(members.get()) != SQLITE_OK || step != SQLITE_DONE) return false;
    for (const std::string& name : names) {
      int held = 0;
      int later = 0;
      if (!holders.bind(-1, name.c_str()) || !holders.run(&held) || held == 0) return false;
      if (held > 1) continue;
      if (!superseded.bind(-1, name.c_str()) || !superseded.run(&later)) return false;
      if (later != 0) continue;
      if (!deletePayload.bind(-1, name.c_str()) || !deletePayload.run()) return false;
    }
    return deleteCollection.bind(-1, id) && deleteCollection.run();
  }

  sqlite3* db;
  Prepared addPayload, addLink, declaredOn, declaredBy, setLink, getState, members, holders,
      superseded, deletePayload, deleteCollection;
};

// A connection to the SQLite side's copy, closed at the end of its scope.
struct RawConnection {
  explicit RawConnection(const std::string& path) : db(vaskbench::openRaw(path)) {}
  ~RawConnection() { sqlite3_close(db); }
  sqlite3* db;
};

std::vector<std::string> names(long count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (long i = 0; i < count; ++i) out.push_back(payloadName(i));
  return out;
}

// n payloads recorded one after the other in the middle of a store of
// `count`, as an installer touches the payloads of one product.
std::vector<std::string> product(long count, long n) {
  std::vector<std::string> out;
  for (long i = 0; i < n; ++i) out.push_back(payloadName(count / 2 - n / 2 + i));
  return out;
}

bool noSetup(vaskSession*) { return true; }
bool noSqliteSetup(SqliteSide&) { return true; }

// The library's side: a session on the store, setup(session) untimed, then
// body(session) timed. False when anything failed.
template <typename Setup, typename Body>
bool onLibrary(double& seconds, Setup setup, Body body) {
  vaskSession* session = nullptr;
  if (vaskOpenSession(&session) != VASK_OK) return false;
  bool ok = setup(session);
  if (ok) {
    const auto start = Clock::now();
    ok = body(session);
    seconds += secondsSince(start);
  }
  return vaskCloseSession(session) == VASK_OK && ok;
}

// SQLite's side on its copy: the statements prepared and a transaction
// begun untimed, setup(sql) untimed, then body(sql) timed; body commits
// when its commit is part of the work, else the commit follows untimed.
template <typename Setup, typename Body>
bool onSqlite(const ScratchStore& scratch, double& seconds, Setup setup, Body body) {
  RawConnection raw(scratch.rawFile());
  if (raw.db == nullptr) return false;
  SqliteSide sql(raw.db);
  if (!sql.ok() || !vaskbench::exec(raw.db, "BEGIN") || !setup(sql)) return false;
  const auto start = Clock::now();
  bool ok = body(sql);
  seconds += secondsSince(start);
  if (ok && sqlite3_get_autocommit(raw.db) == 0) ok = vaskbench::exec(raw.db, "COMMIT");
  return ok;
}

// Runs both sides, the library first in even rounds and last in odd ones.
template <typename Library, typename Sqlite>
bool bothSides(long round, Library library, Sqlite sqlite) {
  return round % 2 == 0 ? library() && sqlite() : sqlite() && library();
}

bool recordAll(vaskSession* session, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (vaskAddPayload(session, "C", id.c_str(), "family", "name", "1.0", "sig", nullptr,
                       nullptr) != VASK_OK ||
        vaskSetInstallState(session, "C", id.c_str(), VASK_STATE_INSTALLED) != VASK_OK) {
      return false;
    }
  }
  return vaskSessionCommit(session) == VASK_OK;
}

// Recording a payload: vaskAddPayload and vaskSetInstallState(..., 2) for N
// new payloads in one session, one commit.
void BM_RecordPayload(benchmark::State& state) {
  const long count = state.range(0);
  const std::vector<std::string> ids = names(count);
  double library = 0, sqlite = 0;
  long round = 0;
  for (auto _ : state) {
    ScratchStore scratch;
    BENCH_CHECK(vaskbench::makeStores(scratch, 0, 0));
    BENCH_CHECK(bothSides(
        round++,
        [&] {
          return onLibrary(library, noSetup, [&](vaskSession* s) { return recordAll(s, ids); });
        },
        [&] {
          return onSqlite(scratch, sqlite, noSqliteSetup, [&](SqliteSide& sql) {
            for (const std::string& id : ids) {
              if (!sql.record(id.c_str()) || !sql.setState(id.c_str(), VASK_STATE_INSTALLED)) {
                return false;
              }
            }
            return vaskbench::exec(sql.db, "COMMIT");
          });
        }));
  }
  reportSides(state, library, sqlite, static_cast<double>(count) * state.iterations());
}
BENCHMARK(BM_RecordPayload)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordPayload)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordPayload)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Where recording's time goes, statement by statement: each side's
// statements timed by SQLite itself (its profile trace, on the library's
// session connection and on the raw connection), the commit included, per
// recorded payload; what a side spends outside its statements is the rest
// of its time. Printed as a table after the run; the counters hold the
// totals and the time outside the statements.
class StatementTimes {
 public:
  void attach(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, record, this); }
  double total() const {
    double sum = 0;
    for (const auto& entry : nanoseconds_) sum += entry.second;
    return sum * 1e-9;
  }
  const std::map<std::string, double>& byStatement() const { return nanoseconds_; }

 private:
  static int record(unsigned, void* self, void* statement, void* took) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    std::string key = text ? text : "?";
    if (key.size() > 72) key.resize(72);
    static_cast<StatementTimes*>(self)->nanoseconds_[key] +=
        static_cast<double>(*static_cast<sqlite3_int64*>(took));
    return 0;
  }
  std::map<std::string, double> nanoseconds_;
};

void BM_RecordPayloadByStatement(benchmark::State& state) {
  const long count = state.range(0);
  const std::vector<std::string> ids = names(count);
  double library = 0, sqlite = 0;
  StatementTimes libraryTimes, sqliteTimes;
  long round = 0;
  for (auto _ : state) {
    ScratchStore scratch;
    BENCH_CHECK(vaskbench::makeStores(scratch, 0, 0));
    BENCH_CHECK(bothSides(
        round++,
        [&] {
          return onLibrary(
              library,
              [&](vaskSession* s) {
                libraryTimes.attach(vaskSessionDatabase(s));
                return true;
              },
              [&](vaskSession* s) { return recordAll(s, ids); });
        },
        [&] {
          return onSqlite(
              scratch, sqlite,
              [&](SqliteSide& sql) {
                sqliteTimes.attach(sql.db);
                return true;
              },
              [&](SqliteSide& sql) {
                for (const std::string& id : ids) {
                  if (!sql.record(id.c_str()) || !sql.setState(id.c_str(), VASK_STATE_INSTALLED)) {
                    return false;
                  }
                }
                return vaskbench::exec(sql.db, "COMMIT");
              });
        }));
  }
  const double payloads = static_cast<double>(count) * state.iterations();
  reportSides(state, library, sqlite, payloads);
  state.counters["lib_outside_us"] = 1e6 * (library - libraryTimes.total()) / payloads;
  state.counters["sqlite_outside_us"] = 1e6 * (sqlite - sqliteTimes.total()) / payloads;
  std::printf("\nrecording %ld payloads, µs per payload by statement:\n", count);
  for (const auto* side : {&libraryTimes, &sqliteTimes}) {
    std::printf("  %s\n", side == &libraryTimes ? "library" : "raw SQLite");
    for (const auto& entry : side->byStatement()) {
      std::printf("    %8.3f  %s\n", entry.second * 1e-3 / payloads, entry.first.c_str());
    }
  }
}
// Two rounds at least, so that each side runs first once: the first side
// of a process pays for growing the heap that SQLite's page cache then uses.
BENCHMARK(BM_RecordPayloadByStatement)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// What the lookup indexes cost when recording: the library with them
// against the library on a file without them (lib_us is with them,
// sqlite_us without; the ratio is the cost).
void BM_RecordPayloadIndexCost(benchmark::State& state) {
  const long count = state.range(0);
  const std::vector<std::string> ids = names(count);
  double with = 0, without = 0;
  long round = 0;
  auto dropIndexes = [](vaskSession* session) {
    return vaskbench::exec(vaskSessionDatabase(session),
                           "DROP INDEX vask_lookup_collection_payload_by_payload; "
                           "DROP INDEX vask_lookup_payload_constraint_by_payloadb; "
                           "DROP INDEX vask_lookup_upgraded_payloads_by_upgraded;");
  };
  auto record = [&](vaskSession* s) { return recordAll(s, ids); };
  for (auto _ : state) {
    BENCH_CHECK(bothSides(
        round++,
        [&] {
          ScratchStore indexed;
          return vaskbench::makeStores(indexed, 0, 0) && onLibrary(with, noSetup, record);
        },
        [&] {
          ScratchStore bare;
          return vaskbench::makeStores(bare, 0, 0) && onLibrary(without, dropIndexes, record);
        }));
  }
  reportSides(state, with, without, static_cast<double>(count) * state.iterations());
}
BENCHMARK(BM_RecordPayloadIndexCost)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

// A small commit as an installer makes them: one payload recorded and
// installed, then committed, on a store of N. SQLite makes the same
// statements with the same syncs (synchronous=EXTRA: the journal, the
// folder after its creation, the file, the folder after its deletion); the
// sides take turns commit by commit.
void BM_SmallCommit(benchmark::State& state) {
  constexpr long kCommits = 40;
  const long count = state.range(0);
  double library = 0, sqlite = 0;
  long made = 0;
  for (auto _ : state) {
    ScratchStore scratch;
    BENCH_CHECK(vaskbench::makeStores(scratch, count, 0));
    vaskSession* session = nullptr;
    BENCH_CHECK(vaskOpenSession(&session) == VASK_OK);
    RawConnection raw(scratch.rawFile());
    BENCH_CHECK(raw.db != nullptr && vaskbench::exec(raw.db, "PRAGMA synchronous=EXTRA"));
    SqliteSide sql(raw.db);
    BENCH_CHECK(sql.ok());
    for (long i = 0; i < kCommits; ++i) {
      const std::string id = "small-" + std::to_string(made++);
      const auto onLibrarySide = [&] {
        const auto start = Clock::now();
        const bool ok =
            vaskAddPayload(session, "C", id.c_str(), "family", "name", "1.0", "sig", nullptr,
                           nullptr) == VASK_OK &&
            vaskSetInstallState(session, "C", id.c_str(), VASK_STATE_INSTALLED) == VASK_OK &&
            vaskSessionCommit(session) == VASK_OK;
        library += secondsSince(start);
        return ok;
      };
      const auto onSqliteSide = [&] {
        const auto start = Clock::now();
        const bool ok = vaskbench::exec(raw.db, "BEGIN") && sql.record(id.c_str()) &&
                        sql.setState(id.c_str(), VASK_STATE_INSTALLED) &&
                        vaskbench::exec(raw.db, "COMMIT");
        sqlite += secondsSince(start);
        return ok;
      };
      BENCH_CHECK(bothSides(i, onLibrarySide, onSqliteSide));
    }
    BENCH_CHECK(vaskCloseSession(session) == VASK_OK);
  }
  reportSides(state, library, sqlite, static_cast<double>(kCommits) * state.iterations());
}
BENCHMARK(BM_SmallCommit)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);

constexpr long kCalls = 1000;

// vaskSetInstallState(..., 2) on 1000 installed links of a store of N (one
// product's payloads), in one session, one commit.
void BM_SetInstallState(benchmark::State& state) {
  const long count = state.range(0);
  ScratchStore scratch;
  BENCH_CHECK(vaskbench::makeStores(scratch, count, VASK_STATE_INSTALLED));
  const std::vector<std::string> ids = product(count, kCalls);
  double library = 0, sqlite = 0;
  long round = 0;
  for (auto _ : state) {
    BENCH_CHECK(bothSides(
        round++,
        [&] {
          return onLibrary(library, noSetup, [&](vaskSession* s) {
            for (const std::string& id : ids) {
              if (vaskSetInstallState(s, "C", id.c_str(), VASK_STATE_INSTALLED) != VASK_OK) {
                return false;
              }
            }
            return vaskSessionCommit(s) == VASK_OK;
          });
        },
        [&] {
          return onSqlite(scratch, sqlite, noSqliteSetup, [&](SqliteSide& sql) {
            for (const std::string& id : ids) {
              if (!sql.setState(id.c_str(), VASK_STATE_INSTALLED)) return false;
            }
            return vaskbench::exec(sql.db, "COMMIT");
          });
        }));
  }
  reportSides(state, library, sqlite, static_cast<double>(kCalls) * state.iterations());
}
BENCHMARK(BM_SetInstallState)->Arg(1000)->Arg(100000)->Iterations(6)->Unit(benchmark::kMillisecond);

// vaskGetInstallState on 1000 links, inside the session's transaction (a
// change opened it), as an installer reads back what it set.
void BM_GetInstallState(benchmark::State& state) {
  const long count = state.range(0);
  ScratchStore scratch;
  BENCH_CHECK(vaskbench::makeStores(scratch, count, VASK_STATE_INSTALLED));
  const std::vector<std::string> ids = product(count, kCalls);
  const char* first = ids[0].c_str();
  double library = 0, sqlite = 0;
  long round = 0;
  for (auto _ : state) {
    BENCH_CHECK(bothSides(
        round++,
        [&] {
          return onLibrary(
              library,
              [&](vaskSession* s) {
                return vaskSetInstallState(s, "C", first, VASK_STATE_INSTALLED) == VASK_OK;
              },
              [&](vaskSession* s) {
                for (const std::string& id : ids) {
                  int value = -1;
                  if (vaskGetInstallState(s, "C", id.c_str(), &value) != VASK_OK ||
                      value != VASK_STATE_INSTALLED) {
                    return false;
                  }
                }
                return true;
              });
        },
        [&] {
          return onSqlite(
              scratch, sqlite,
              [&](SqliteSide& sql) { return sql.setState(first, VASK_STATE_INSTALLED); },
              [&](SqliteSide& sql) {
                for (const std::string& id : ids) {
                  int value = -1;
                  if (!sql.readState(id.c_str(), &value) || value != VASK_STATE_INSTALLED) {
                    return false;
                  }
                }
                return true;
              });
        }));
  }
  reportSides(state, library, sqlite, static_cast<double>(kCalls) * state.iterations());
}
BENCHMARK(BM_GetInstallState)->Arg(1000)->Iterations(6)->Unit(benchmark::kMillisecond);

// What the super-user's open does before SQLite opens the file: the walk
// from / to the store folder, each folder opened through the one above it
// without following a link and examined through its descriptor, then the
// file and its journal looked at in the last one. False when a step fails.
bool walkToStoreFolder(const std::string& dbPath) {
  int at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return false;
  bool ok = true;
  std::size_t start = 1;
  for (std::size_t slash; ok && (slash = dbPath.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string name = dbPath.substr(start, slash - start);
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    ok = next >= 0 && ::fstat(next, &info) == 0;
    ::close(at);
    at = next;
  }
  const std::string file = dbPath.substr(start);
  struct stat info;
  ok = ok && ::fstatat(at, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  ::fstatat(at, (file + "-journal").c_str(), &info, AT_SYMLINK_NOFOLLOW);  // mostly absent
  if (at >= 0) ::close(at);
  return ok;
}

// Opening and closing a session against opening the file, reading its two
// version rows and closing it; one of each in turn. The SQLite side walks
// to the file first as the library does for the super-user, or not at all
// (BM_OpenCloseSessionAgainstBareOpen: what the checks cost).
void openCloseSession(benchmark::State& state, bool sqliteWalks) {
  ScratchStore scratch;
  BENCH_CHECK(vaskbench::makeStores(scratch, 0, 0));
  const std::string path = scratch.storeFile();
  constexpr int kPairs = 200;
  double library = 0, sqlite = 0;
  const bool walks = sqliteWalks && ::geteuid() == 0;
  auto sqliteOpen = [&] {
    const auto start = Clock::now();
    bool ok = !walks || walkToStoreFolder(path);
    sqlite3* db = vaskbench::openRaw(path);
    ok = ok && db != nullptr;
    for (const char* sql :
         {"SELECT value FROM pcd_meta WHERE key = 'schema_version'",
          "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'"}) {
      if (!ok) break;
      Prepared statement(db, sql);
      int rows = 0;
      ok = statement.ok() && statement.run(&rows) && rows == 1;
    }
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    sqlite += secondsSince(start);
    return ok;
  };
  auto libraryOpen = [&] {
    const auto start = Clock::now();
    vaskSession* session = nullptr;
    bool ok = vaskOpenSession(&session) == VASK_OK && vaskCloseSession(session) == VASK_OK;
    library += secondsSince(start);
    return ok;
  };
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) BENCH_CHECK(bothSides(i, libraryOpen, sqliteOpen));
  }
  reportSides(state, library, sqlite, static_cast<double>(kPairs) * state.iterations());
}
void BM_OpenCloseSession(benchmark::State& state) { openCloseSession(state, true); }
void BM_OpenCloseSessionAgainstBareOpen(benchmark::State& state) { openCloseSession(state, false); }
BENCHMARK(BM_OpenCloseSession)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCloseSessionAgainstBareOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

// vaskRemoveCollection of a collection of N members (cost per member);
// lib_s is the library's whole removal.
void BM_RemoveCollection(benchmark::State& state) {
  const long count = state.range(0);
  double library = 0, sqlite = 0;
  long round = 0;
  for (auto _ : state) {
    ScratchStore scratch;
    BENCH_CHECK(vaskbench::makeStores(scratch, count, VASK_STATE_UNINSTALLED));
    BENCH_CHECK(bothSides(
        round++,
        [&] {
          return onLibrary(library, noSetup, [&](vaskSession* s) {
            return vaskRemoveCollection(s, "C") == VASK_OK && vaskSessionCommit(s) == VASK_OK;
          });
        },
        [&] {
          return onSqlite(scratch, sqlite, noSqliteSetup, [&](SqliteSide& sql) {
            return sql.removeCollection("C") && vaskbench::exec(sql.db, "COMMIT");
          });
        }));
  }
  reportSides(state, library, sqlite, static_cast<double>(count) * state.iterations());
  state.counters["lib_s"] = library / state.iterations();
}
BENCHMARK(BM_RemoveCollection)->Arg(1000)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveCollection)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveCollection)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// vaskRemovePayload of 1000 payloads (one product's) of a store of N.
void BM_RemovePayload(benchmark::State& state) {
  const long count = state.range(0);
  const std::vector<std::string> ids = product(count, kCalls);
  double library = 0, sqlite = 0;
  long round = 0;
  for (auto _ : state) {
    ScratchStore scratch;
    BENCH_CHECK(vaskbench::makeStores(scratch, count, VASK_STATE_UNINSTALLED));
    BENCH_CHECK(bothSides(
        round++,
        [&] {
          return onLibrary(library, noSetup, [&](vaskSession* s) {
            for (const std::string& id : ids) {
              if (vaskRemovePayload(s, id.c_str()) != VASK_OK) return false;
            }
            return vaskSessionCommit(s) == VASK_OK;
          });
        },
        [&] {
          return onSqlite(scratch, sqlite, noSqliteSetup, [&](SqliteSide& sql) {
            for (const std::string& id : ids) {
              if (!sql.removePayload(id.c_str())) return false;
            }
            return vaskbench::exec(sql.db, "COMMIT");
          });
        }));
  }
  reportSides(state, library, sqlite, static_cast<double>(kCalls) * state.iterations());
}
BENCHMARK(BM_RemovePayload)->Arg(1000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Steps a list statement to its end reading every cell's text, as a
// caller of SQLite reads a list; false on any failure.
bool readAll(Prepared& statement, long* cells) {
  int step;
  long seen = 0;
  std::size_t bytes = 0;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
      if (sqlite3_column_text(statement.get(), i) == nullptr) return false;
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), i));
      ++seen;
    }
  }
  benchmark::DoNotOptimize(bytes);
  *cells = seen;
  return sqlite3_reset(statement.get()) == SQLITE_OK && step == SQLITE_DONE;
}

// vaskGetPayloads(VASK_STATE_ANY) on N payloads asked again and again in
// one session: heap growth per call on the unchanged store (heap_B), and
// for the first call after a change (after_change_B, against the new
// list's own pointers, list_B). Time per call against SQLite stepping the
// same SELECT, reading every text.
void BM_RepeatedQuery(benchmark::State& state) {
  const long count = state.range(0);
  ScratchStore scratch;
  BENCH_CHECK(vaskbench::makeStores(scratch, count, VASK_STATE_INSTALLED));
  vaskSession* session = nullptr;
  BENCH_CHECK(vaskOpenSession(&session) == VASK_OK);
  RawConnection raw(scratch.rawFile());
  Prepared select(raw.db,
                  "SELECT DISTINCT payloadID FROM tolm_collection_payload ORDER BY tsInstalled");
  BENCH_CHECK(select.ok());
  const char** list = nullptr;
  BENCH_CHECK(vaskGetPayloads(session, VASK_STATE_ANY, &list) == VASK_OK);
  double library = 0, sqlite = 0;
  double growth = 0;
  long calls = 0;
  for (auto _ : state) {
    const size_t before = heapInUse();
    auto start = Clock::now();
    BENCH_CHECK(vaskGetPayloads(session, VASK_STATE_ANY, &list) == VASK_OK);
    library += secondsSince(start);
    growth += static_cast<double>(heapInUse()) - static_cast<double>(before);
    start = Clock::now();
    long rows = 0;
    BENCH_CHECK(vaskbench::exec(raw.db, "BEGIN") && readAll(select, &rows) && rows == count &&
                vaskbench::exec(raw.db, "COMMIT"));
    sqlite += secondsSince(start);
    ++calls;
  }
  BENCH_CHECK(vaskSetInstallState(session, "C", payloadName(0).c_str(), VASK_STATE_INSTALLED) ==
              VASK_OK);
  const size_t before = heapInUse();
  BENCH_CHECK(vaskGetPayloads(session, VASK_STATE_ANY, &list) == VASK_OK);
  const double afterChange = static_cast<double>(heapInUse()) - static_cast<double>(before);
  BENCH_CHECK(vaskCloseSession(session) == VASK_OK);
  reportSides(state, library, sqlite, static_cast<double>(calls));
  state.counters["heap_B"] = growth / calls;
  state.counters["after_change_B"] = afterChange;
  state.counters["list_B"] = static_cast<double>((count + 1) * sizeof(const char*));
}
BENCHMARK(BM_RepeatedQuery)->Arg(10000)->Iterations(1000)->Unit(benchmark::kMicrosecond);

long listLength(const char** list) {
  long n = 0;
  while (list != nullptr && list[n] != nullptr) ++n;
  return n;
}

// A list getter on a store of N installed payloads in one collection: in
// each round a session asks twice (the first answer copies its texts, the
// second shares the unchanged ones), against SQLite stepping the same
// SELECT twice and reading every text. first_ratio and again_ratio split
// the two calls; ratio is both together.
template <typename Getter>
void listBenchmark(benchmark::State& state, const char* select, Getter getter) {
  const long count = state.range(0);
  ScratchStore scratch;
  BENCH_CHECK(vaskbench::makeStores(scratch, count, VASK_STATE_INSTALLED));
  RawConnection raw(scratch.rawFile());
  Prepared statement(raw.db, select);
  BENCH_CHECK(statement.ok());
  double library[2] = {0, 0}, sqlite[2] = {0, 0};
  long round = 0;
  for (auto _ : state) {
    auto libraryRun = [&] {
      vaskSession* session = nullptr;
      if (vaskOpenSession(&session) != VASK_OK) return false;
      bool ok = true;
      for (int call = 0; call < 2 && ok; ++call) {
        const char** list = nullptr;
        const auto start = Clock::now();
        ok = getter(session, &list) == VASK_OK;
        library[call] += secondsSince(start);
        ok = ok && listLength(list) == count;
      }
      return vaskCloseSession(session) == VASK_OK && ok;
    };
    auto sqliteRun = [&] {
      if (!vaskbench::exec(raw.db, "BEGIN")) return false;
      bool ok = true;
      for (int call = 0; call < 2 && ok; ++call) {
        long cells = 0;
        const auto start = Clock::now();
        ok = readAll(statement, &cells);
        sqlite[call] += secondsSince(start);
        ok = ok && cells == count;
      }
      return vaskbench::exec(raw.db, "COMMIT") && ok;
    };
    BENCH_CHECK(bothSides(round++, libraryRun, sqliteRun));
  }
  reportSides(state, library[0] + library[1], sqlite[0] + sqlite[1],
              2.0 * static_cast<double>(state.iterations()));
  state.counters["first_ratio"] = sqlite[0] > 0 ? library[0] / sqlite[0] : 0;
  state.counters["again_ratio"] = sqlite[1] > 0 ? library[1] / sqlite[1] : 0;
}

// vaskGetPayloads(VASK_STATE_ANY) over every payload of the store.
void BM_ListPayloads(benchmark::State& state) {
  listBenchmark(
      state, "SELECT DISTINCT payloadID FROM tolm_collection_payload ORDER BY tsInstalled",
      [](vaskSession* s, const char*** list) { return vaskGetPayloads(s, VASK_STATE_ANY, list); });
}
BENCHMARK(BM_ListPayloads)->Arg(100000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPayloads)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

// vaskGetCollectionPayloads(VASK_STATE_ANY, "C") over the one collection.
void BM_ListCollectionPayloads(benchmark::State& state) {
  listBenchmark(state, "SELECT payloadID FROM tolm_collection_payload WHERE collectionID = 'C'",
                [](vaskSession* s, const char*** list) {
                  return vaskGetCollectionPayloads(s, VASK_STATE_ANY, "C", list);
                });
}
BENCHMARK(BM_ListCollectionPayloads)->Arg(100000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCollectionPayloads)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
