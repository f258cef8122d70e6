// Speed of the vask tool's two heaviest views against the sqlite3 command
// line printing the same rows as JSON from the same file, in the same run:
// each iteration runs both programs once, one after the other, so the
// machine's drift hits both sides. The figure that counts is the ratio.
//
// Stores of 10,000 and 100,000 installed payloads are built once, through
// the library, in a temporary support folder (the super-user only: only it
// may create the store's folders).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vask/vask.h"

#ifndef VASK_TOOL_PATH
#define VASK_TOOL_PATH "vask"  // the installed program, without a build tree
#endif

extern char** environ;

namespace {

const char* const kVask = VASK_TOOL_PATH;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

// A support folder holding a store of `payloads` installed payloads.
class BuiltStore {
 public:
  explicit BuiltStore(int payloads) {
    char name[] = "/tmp/vask-tool-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    folder_ = name;
    setenv("VASK_SUPPORT_DIR", folder_.c_str(), 1);
    dbPath_ = folder_ + "/Quillon/vask/vask.db";
    ok_ = build(payloads);
  }
  ~BuiltStore() {
    if (!folder_.empty()) nftw(folder_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  BuiltStore(const BuiltStore&) = delete;
  BuiltStore& operator=(const BuiltStore&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return folder_; }
  const std::string& dbPath() const { return dbPath_; }

  static std::string payloadID(int i) { return "P" + std::to_string(i); }

 private:
  // The library makes the store; the rows go in with SQLite directly, in
  // one transaction, because recording 100,000 payloads one by one through
  // the library takes many minutes.
  bool build(int payloads) const {
    vaskSession* s = nullptr;
    if (vaskOpenSession(&s) != VASK_OK || vaskCloseSession(s) != VASK_OK) return false;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(dbPath_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (rc != SQLITE_OK) return false;
    // Collections of 100 payloads, each payload installed, requiring the
    // one before it and holding one data entry.
    const char* fill =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
        "INSERT INTO tolm_payload SELECT 'P' || i, 'Family', 'Product Name', '1.0.' || i, 'sig' "
        "FROM n;"
        "INSERT INTO tolm_collection SELECT DISTINCT 'C' || (CAST(substr(payloadID, 2) AS "
        "INTEGER) / 100), payloadID, 1797951845, 1797951845 FROM tolm_payload "
        "WHERE CAST(substr(payloadID, 2) AS INTEGER) % 100 = 0;"
        "INSERT INTO tolm_collection_payload SELECT 'C' || (CAST(substr(payloadID, 2) AS "
        "INTEGER) / 100), payloadID, 2, 1797951845 FROM tolm_payload;"
        "INSERT INTO tolm_payload_constraint SELECT payloadID, 'P' || (CAST(substr(payloadID, "
        "2) AS INTEGER) - 1), 2 FROM tolm_payload WHERE payloadID != 'P0';"
        "INSERT INTO payload_data SELECT payloadID, '0', 'path', '/opt/' || payloadID "
        "FROM tolm_payload;";
    if (sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    for (const char* next = fill; *next != '\0';) {
      sqlite3_stmt* raw_statement = nullptr;
      if (sqlite3_prepare_v2(db.get(), next, -1, &raw_statement, &next) != SQLITE_OK) return false;
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement,
                                                                      sqlite3_finalize);
      if (!statement) break;
      if (sqlite3_bind_parameter_count(statement.get()) > 0) {
        sqlite3_bind_int(statement.get(), 1, payloads);
      }
      if (sqlite3_step(statement.get()) != SQLITE_DONE) return false;
    }
    return sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  std::string folder_;
  std::string dbPath_;
  bool ok_ = false;
};

// One store per size, built on first use and kept for the whole run.
BuiltStore* storeOf(int payloads) {
  static std::map<int, std::unique_ptr<BuiltStore>> stores;
  std::unique_ptr<BuiltStore>& store = stores[payloads];
  if (!store) store = std::make_unique<BuiltStore>(payloads);
  setenv("VASK_SUPPORT_DIR", store->folder().c_str(), 1);
  return store.get();
}

// Runs a program with its output sent to /dev/null; the seconds it took,
// or a negative number when it did not exit with status 0.
double timedRun(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

// The rows of `vask payload ID`: the statements the tool runs, with the
// identifier written in.
std::string payloadViewSql(const std::string& id) {
  const std::string q = "'" + id + "'";
  return "SELECT payloadID, productFamily, productName, version, signature FROM tolm_payload "
         "WHERE payloadID = " +
         q +
         ";"
         "SELECT collectionID, payloadID, installState, tsInstalled FROM tolm_collection_payload "
         "WHERE payloadID = " +
         q +
         " ORDER BY tsInstalled;"
         "SELECT payloadID, payloadIDb, constraintType FROM tolm_payload_constraint "
         "WHERE payloadID = " +
         q +
         " ORDER BY constraintType, payloadIDb;"
         "SELECT payloadID, payloadIDb, constraintType FROM tolm_payload_constraint "
         "WHERE payloadIDb = " +
         q +
         " ORDER BY constraintType, payloadID;"
         "SELECT payloadID, domain, key, value FROM payload_data WHERE payloadID = " +
         q +
         " ORDER BY CAST(domain AS INTEGER), domain, key;"
         "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
         "WHERE payloadIDOriginal = " +
         q + " OR payloadIDUpgraded = " + q + " ORDER BY payloadIDOriginal;";
}

const char* const kPayloadsSql =
    "SELECT payloadID, productFamily, productName, version, signature FROM tolm_payload "
    "WHERE payloadID IN (SELECT payloadID FROM tolm_collection_payload) ORDER BY payloadID;";

void compare(benchmark::State& state, const std::vector<std::string>& vask,
             const std::vector<std::string>& sqlite) {
  double vaskSeconds = 0;
  double sqliteSeconds = 0;
  bool vaskFirst = true;
  for (auto _ : state) {
    // Alternate which side runs first, so that neither always finds the
    // file in a warmer cache.
    double a = vaskFirst ? timedRun(vask) : -2;
    double b = timedRun(sqlite);
    if (!vaskFirst) a = timedRun(vask);
    vaskFirst = !vaskFirst;
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "vask failed" : "sqlite3 failed");
      return;
    }
    vaskSeconds += a;
    sqliteSeconds += b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["vask_ms"] = vaskSeconds / n * 1e3;
  state.counters["sqlite3_ms"] = sqliteSeconds / n * 1e3;
  state.counters["ratio"] = vaskSeconds / sqliteSeconds;
}

BuiltStore* storeOrSkip(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("run as root: only the super-user may create the store");
    return nullptr;
  }
  BuiltStore* store = storeOf(static_cast<int>(state.range(0)));
  if (!store->ok()) state.SkipWithError("cannot build the store");
  return store->ok() ? store : nullptr;
}

void BM_PayloadView(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  // A payload in the middle: it holds a constraint and one is held on it.
  const std::string id = BuiltStore::payloadID(static_cast<int>(state.range(0)) / 2);
  compare(state, {kVask, "payload", id, "--json"},
          {"sqlite3", "-readonly", "-json", store->dbPath(), payloadViewSql(id)});
}

void BM_PayloadsList(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  compare(state, {kVask, "payloads", "--state", "any", "--json"},
          {"sqlite3", "-readonly", "-json", store->dbPath(), kPayloadsSql});
}

BENCHMARK(BM_PayloadView)->Arg(10000)->Arg(100000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadsList)->Arg(10000)->Arg(100000)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
