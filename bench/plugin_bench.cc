// The plug-in's installer transaction at every store size, and sixteen
// installers at once.
//
// BM_PluginTransaction: one command as a host runs it (made, which opens
// the session as root; performed; committed; deleted, which closes it)
// against SQLite doing the same decisions with point look-ups on a copy of
// the same store: open, read the versions, look up, write, commit, close.
// The two sides alternate; counters lib_us, sqlite_us and ratio.
//
// BM_SixteenInstallers: 16 processes each running plug-in transactions on
// one store, the sessions waiting for the lock by polling (as the library
// does) or by SQLite's own busy timeout of 2000 ms (as it did); counters
// the transactions per second and the failed ones.
//
// Stores of 100,000 and 1,000,000 payloads take minutes to make and run:
// they run with --long (see doc/PERFORMANCE.md), not by default.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "plugin/coexistence_performs.h"
#include "plugin/coexistence_session.h"
#include "plugin/store_boundary.h"
#include "store_generator.h"
#include "vask/marker_collection.h"
#include "vask/remove_payload_data_command.h"
#include "vask/write_payload_data_command.h"

namespace {

using vaskbench::Clock;
using vaskbench::Prepared;
using vaskbench::reportSides;
using vaskbench::ScratchStore;
using vaskbench::secondsSince;

// A log sink that keeps count of the failures (level 3) only.
class CountingLog : public LogAppender {
 public:
  void WriteToLog(LogLevel level, const std::string&) override {
    if (level == LogLevelError) ++failures;
  }
  int failures = 0;
};

// Runs one statement with texts bound; true when it ended as expected and
// yielded `rows` rows (any number when rows is negative).
template <typename... Texts>
bool runOnce(sqlite3* db, const char* sql, int rows, Texts... texts) {
  Prepared statement(db, sql);
  if (!statement.ok()) return false;
  if constexpr (sizeof...(texts) > 0) {
    if (!statement.bind(-1, texts...)) return false;
  }
  int seen = 0;
  return statement.run(&seen) && (rows < 0 || seen == rows);
}

// SQLite's side of one transaction: the library's open (connection, busy
// timeout, the two version rows, the index count) and close around `work`.
template <typename Work>
bool rawTransaction(const std::string& path, Work work) {
  sqlite3* db = vaskbench::openRaw(path);
  bool ok =
      db != nullptr && runOnce(db, "SELECT value FROM pcd_meta WHERE key = 'schema_version'", 1) &&
      runOnce(db, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'", 1) &&
      runOnce(db,
              "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name GLOB "
              "'vask_lookup_*'",
              1) &&
      work(db);
  return sqlite3_close(db) == SQLITE_OK && ok;
}

// The write command's decisions and writes for a payload not yet recorded.
bool rawRecord(sqlite3* db, const char* id) {
  const char* marker = MarkerCollectionID;
  return runOnce(db,
                 "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM "
                 "tolm_collection WHERE collectionID = ?",
                 1, marker) &&
         runOnce(db,
                 "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ? AND payloadID = ? "
                 "AND installState = 2",
                 0, marker, id) &&
         vaskbench::exec(db, "BEGIN") &&
         runOnce(db,
                 "INSERT OR REPLACE INTO tolm_payload (payloadID, productFamily, productName, "
                 "version, signature) VALUES (?, 'Family', 'Name', '1.0', 'Sig')",
                 0, id) &&
         runOnce(db,
                 "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
                 "tsInstalled) VALUES (?, ?, 0, 1700000000)",
                 0, marker, id) &&
         runOnce(db,
                 "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = ? AND "
                 "constraintType = 0",
                 0, id) &&
         runOnce(db,
                 "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = ? AND "
                 "constraintType = 0",
                 0, id) &&
         runOnce(db,
                 "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = ? AND "
                 "constraintType = 1",
                 0, id) &&
         runOnce(db,
                 "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = ? AND "
                 "constraintType = 1",
                 0, id) &&
         runOnce(db,
                 "INSERT OR REPLACE INTO tolm_collection_payload (collectionID, payloadID, "
                 "installState, tsInstalled) VALUES (?, ?, 2, 1700000001)",
                 0, marker, id) &&
         vaskbench::exec(db, "COMMIT");
}

// The remove command's decisions and writes for a payload the marker
// collection alone holds, with other members left.
bool rawRemove(sqlite3* db, const char* id) {
  const char* marker = MarkerCollectionID;
  return runOnce(db,
                 "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = ? AND "
                 "installState = 2 LIMIT 2",
                 1, id) &&
         vaskbench::exec(db, "BEGIN") &&
         runOnce(db,
                 "INSERT OR REPLACE INTO tolm_collection_payload (collectionID, payloadID, "
                 "installState, tsInstalled) VALUES (?, ?, 0, 1700000001)",
                 0, marker, id) &&
         runOnce(db,
                 "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = ? "
                 "ORDER BY rowid",
                 0, id) &&
         runOnce(db, "DELETE FROM tolm_payload WHERE payloadID = ?", 0, id) &&
         runOnce(db, "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ? LIMIT 1", 1,
                 marker) &&
         vaskbench::exec(db, "COMMIT");
}

// The processor time this process has used so far.
double cpuSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// One command through the plug-in, as a host runs it; true when it logged
// the outcome the case expects and no failure.
bool pluginTransaction(bool record, const std::string& id) {
  CountingLog log;
  if (record) {
    TeskVASKWritePayloadDataCommand command(log, "Family", "Name", id, "1.0", "Sig");
    command.Perform();
    command.Commit();
  } else {
    TeskVASKRemovePayloadDataCommand command(log, id);
    command.Perform();
    command.Commit();
  }
  return log.failures == 0;
}

// Arguments: the store's size, then 0 to record a new payload, 1 to remove
// a generated one.
void BM_PluginTransaction(benchmark::State& state) {
  const long size = state.range(0);
  const bool record = state.range(1) == 0;
  ScratchStore scratch;
  BENCH_CHECK(vaskbench::generateMarkerStore(scratch.storeFile(), size));
  BENCH_CHECK(vaskbench::copyFile(scratch.storeFile(), scratch.rawFile()));
  constexpr int kPerIteration = 20;
  double library = 0, sqlite = 0;
  double libraryCpu = 0, sqliteCpu = 0;
  long round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i, ++round) {
      // Removes take generated payloads from the middle of the store.
      const std::string id =
          record ? "rec-" + std::to_string(round) : vaskbench::generatedPayload(size / 2 + round);
      auto onLibrary = [&] {
        const auto start = Clock::now();
        const double cpu = cpuSeconds();
        const bool ok = pluginTransaction(record, id);
        libraryCpu += cpuSeconds() - cpu;
        library += secondsSince(start);
        return ok;
      };
      auto onSqlite = [&] {
        const auto start = Clock::now();
        const double cpu = cpuSeconds();
        const bool ok = rawTransaction(scratch.rawFile(), [&](sqlite3* db) {
          return record ? rawRecord(db, id.c_str()) : rawRemove(db, id.c_str());
        });
        sqliteCpu += cpuSeconds() - cpu;
        sqlite += secondsSince(start);
        return ok;
      };
      BENCH_CHECK(round % 2 == 0 ? onLibrary() && onSqlite() : onSqlite() && onLibrary());
    }
  }
  const double transactions = static_cast<double>(kPerIteration) * state.iterations();
  reportSides(state, library, sqlite, transactions);
  // The processor's share alone, which the disk's flushes do not blur.
  state.counters["lib_cpu_us"] = 1e6 * libraryCpu / transactions;
  state.counters["sqlite_cpu_us"] = 1e6 * sqliteCpu / transactions;
}

// One installer's transactions in a child; each is the write command's
// work on a session of its own, waiting for the lock as `poll` says. The
// exit status is the number of failed transactions (capped).
int installerChild(int installer, int transactions, bool poll) {
  int failed = 0;
  for (int txn = 0; txn < transactions; ++txn) {
    const std::string id = "inst-" + std::to_string(installer) + "-" + std::to_string(txn);
    CountingLog log;
    vaskSession* session = nullptr;
    vaskOpenSession(&session);
    if (session != nullptr && !poll) sqlite3_busy_timeout(vaskSessionDatabase(session), 2000);
    bool needsCommit = false;
    bool commitFailed = false;
    const std::string family = "Family", name = "Name", version = "1.0", signature = "Sig";
    tesk::performRecord(log, session, {family, name, id, version, signature}, needsCommit,
                        tesk::pointLookups());
    tesk::commitCoexistence(log, id, session, needsCommit, commitFailed);
    tesk::closeCoexistence(log, id, session, commitFailed);
    if (log.failures > 0 || session == nullptr) ++failed;
  }
  return failed > 250 ? 250 : failed;
}

// Arguments: the store's size, then 1 to poll, 0 for SQLite's timeout.
void BM_SixteenInstallers(benchmark::State& state) {
  const long size = state.range(0);
  const bool poll = state.range(1) == 1;
  constexpr int kInstallers = 16;
  constexpr int kTransactions = 200;
  ScratchStore scratch;
  BENCH_CHECK(vaskbench::generateMarkerStore(scratch.storeFile(), size));
  double seconds = 0;
  long failed = 0;
  for (auto _ : state) {
    int gate[2];
    BENCH_CHECK(::pipe(gate) == 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kInstallers; ++w) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(gate[1]);
        char ignored;
        while (::read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::_exit(
            installerChild(static_cast<int>(state.iterations()) * 100 + w, kTransactions, poll));
      }
      BENCH_CHECK(pid > 0);
      children.push_back(pid);
    }
    ::close(gate[0]);
    const auto start = Clock::now();
    ::close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      failed += WIFEXITED(status) ? WEXITSTATUS(status) : kTransactions;
    }
    seconds += secondsSince(start);
  }
  const double transactions = static_cast<double>(kInstallers) * kTransactions * state.iterations();
  state.counters["txn_per_s"] = transactions / seconds;
  state.counters["failed"] = static_cast<double>(failed);
}

bool longRun = false;

void registerAll() {
  std::vector<long> sizes = {1000, 10000};
  if (longRun) {
    sizes.push_back(100000);
    sizes.push_back(1000000);
  }
  for (long size : sizes) {
    for (long kind : {0L, 1L}) {
      benchmark::RegisterBenchmark("BM_PluginTransaction", BM_PluginTransaction)
          ->Args({size, kind})
          ->Iterations(size >= 1000000 ? 3 : 5)
          ->Unit(benchmark::kMillisecond);
    }
  }
  std::vector<long> crowded = {10000};
  if (longRun) crowded.push_back(100000);
  for (long size : crowded) {
    for (long poll : {1L, 0L}) {
      benchmark::RegisterBenchmark("BM_SixteenInstallers", BM_SixteenInstallers)
          ->Args({size, poll})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--long") == 0) {
      longRun = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  registerAll();
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
