// Speed and peak memory of the vask tool's heaviest views against the
// sqlite3 command line printing the same rows as JSON from the same file,
// in the same run: each iteration runs both programs once, one after the
// other, so the machine's drift hits both sides. The figures that count are
// the ratios (time, and peak resident memory as the kernel reports it for
// each child).
//
// Stores of 10,000 to 1,000,000 installed payloads are built once, through
// the library, in a temporary support folder (the super-user only: only it
// may create the store's folders).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process_launcher.h"
#include "support/support_folder.h"
#include "vask/vask.h"

#ifndef VASK_TOOL_PATH
#define VASK_TOOL_PATH "vask"  // the installed program, without a build tree
#endif

namespace {

const char* const kVask = VASK_TOOL_PATH;

// A support folder holding a store of `payloads` installed payloads.
class BuiltStore {
 public:
  explicit BuiltStore(int payloads) : support_("", "vask-tool-bench") {
    dbPath_ = support_.dbPath();
    ok_ = support_.ok() && build(payloads);
  }
  BuiltStore(const BuiltStore&) = delete;
  BuiltStore& operator=(const BuiltStore&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return support_.path(); }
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
        "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
        "SELECT 'P' || i, 'Family', 'Product Name', '1.0.' || i, 'sig' "
        "FROM n;"
        "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
        "SELECT DISTINCT 'C' || (CAST(substr(payloadID, 2) AS "
        "INTEGER) / 100), payloadID, 1797951845, 1797951845 FROM tolm_payload "
        "WHERE CAST(substr(payloadID, 2) AS INTEGER) % 100 = 0;"
        "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
        "SELECT 'C' || (CAST(substr(payloadID, 2) AS "
        "INTEGER) / 100), payloadID, 2, 1797951845 FROM tolm_payload;"
        "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) "
        "SELECT payloadID, 'P' || (CAST(substr(payloadID, "
        "2) AS INTEGER) - 1), 2 FROM tolm_payload WHERE payloadID != 'P0';"
        "INSERT INTO payload_data (payloadID, domain, key, value) "
        "SELECT payloadID, '0', 'path', '/opt/' || payloadID "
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

  vasktest::SupportFolder support_;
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

vaskbench::Launcher launcher;

using vaskbench::RunCost;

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
             const std::vector<std::string>& sqlite, const std::string& output = "/dev/null") {
  double vaskSeconds = 0;
  double sqliteSeconds = 0;
  double vaskPeak = 0;
  double sqlitePeak = 0;
  bool vaskFirst = true;
  for (auto _ : state) {
    // Alternate which side runs first, so that neither always finds the
    // file in a warmer cache.
    RunCost a = vaskFirst ? launcher.run(vask, output) : RunCost{};
    RunCost b = launcher.run(sqlite, output);
    if (!vaskFirst) a = launcher.run(vask, output);
    vaskFirst = !vaskFirst;
    if (a.seconds < 0 || b.seconds < 0) {
      state.SkipWithError(a.seconds < 0 ? "vask failed" : "sqlite3 failed");
      return;
    }
    vaskSeconds += a.seconds;
    sqliteSeconds += b.seconds;
    vaskPeak = std::max(vaskPeak, a.peakMiB);
    sqlitePeak = std::max(sqlitePeak, b.peakMiB);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["vask_ms"] = vaskSeconds / n * 1e3;
  state.counters["sqlite3_ms"] = sqliteSeconds / n * 1e3;
  state.counters["ratio"] = vaskSeconds / sqliteSeconds;
  state.counters["vask_MiB"] = vaskPeak;
  state.counters["sqlite3_MiB"] = sqlitePeak;
  state.counters["mem_ratio"] = sqlitePeak > 0 ? vaskPeak / sqlitePeak : 0;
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

// The statements of `vask export`, in its order, with the fields it adds to
// the stored ones (times as text, the names of states and kinds) made by
// SQLite, so that both sides write the same fields.
const char* const kExportSql =
    "SELECT key, value FROM pcd_meta ORDER BY key;"
    "SELECT collectionID, collectionPayloadID, tsInstalled, "
    "strftime('%Y-%m-%dT%H:%M:%SZ', tsInstalled, 'unixepoch') AS installed, tsModified, "
    "strftime('%Y-%m-%dT%H:%M:%SZ', tsModified, 'unixepoch') AS modified FROM tolm_collection "
    "ORDER BY tsInstalled, collectionID;"
    "SELECT payloadID, productFamily, productName, version, signature FROM tolm_payload "
    "ORDER BY payloadID;"
    "SELECT collectionID, payloadID, installState, CASE installState WHEN 0 THEN 'uninstalled' "
    "WHEN 2 THEN 'installed' ELSE 'unknown' END AS state, tsInstalled AS tsChanged, "
    "strftime('%Y-%m-%dT%H:%M:%SZ', tsInstalled, 'unixepoch') AS changed "
    "FROM tolm_collection_payload ORDER BY collectionID, payloadID;"
    "SELECT payloadID, payloadIDb, constraintType, CASE constraintType WHEN 0 THEN 'conflicts' "
    "WHEN 1 THEN 'upgrades' WHEN 2 THEN 'requires' ELSE 'unknown' END AS kind "
    "FROM tolm_payload_constraint ORDER BY payloadID, constraintType, payloadIDb;"
    "SELECT collectionID, domain, key, value FROM collection_data "
    "ORDER BY collectionID, CAST(domain AS INTEGER), domain, key;"
    "SELECT payloadID, domain, key, value FROM payload_data "
    "ORDER BY payloadID, CAST(domain AS INTEGER), domain, key;"
    "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
    "ORDER BY payloadIDOriginal;";

void BM_Export(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  compare(state, {kVask, "export"}, {"sqlite3", "-readonly", "-json", store->dbPath(), kExportSql});
}

// The text listing against sqlite3's own aligned columns of the same rows.
void BM_PayloadsTable(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  compare(state, {kVask, "payloads"},
          {"sqlite3", "-readonly", "-column", "-header", store->dbPath(), kPayloadsSql});
}

// The text listing against sqlite3 printing the same rows as JSON: what an
// aligned listing costs beyond reading its rows once.
void BM_PayloadsTextVersusJson(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  compare(state, {kVask, "payloads"},
          {"sqlite3", "-readonly", "-json", store->dbPath(), kPayloadsSql});
}

// This build's program against another build's (VASK_TOOL_BASELINE names
// it), both writing to a file in the store's folder: what a change of the
// program costs (vask_ms is this build's, sqlite3_ms the other's). Skipped
// without it.
void againstBaseline(benchmark::State& state, const std::vector<std::string>& args) {
  const char* baseline = std::getenv("VASK_TOOL_BASELINE");
  if (baseline == nullptr || *baseline == '\0') {
    state.SkipWithError("set VASK_TOOL_BASELINE to the program to compare with");
    return;
  }
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  std::vector<std::string> mine{kVask};
  std::vector<std::string> theirs{baseline};
  mine.insert(mine.end(), args.begin(), args.end());
  theirs.insert(theirs.end(), args.begin(), args.end());
  compare(state, mine, theirs, store->folder() + "/answer");
  std::remove((store->folder() + "/answer").c_str());
}

void BM_BaselinePayloadsText(benchmark::State& state) { againstBaseline(state, {"payloads"}); }
void BM_BaselinePayloadsJson(benchmark::State& state) {
  againstBaseline(state, {"payloads", "--json"});
}
void BM_BaselineExport(benchmark::State& state) { againstBaseline(state, {"export"}); }

// The counts of `vask metrics`, in its order: what a metrics run costs
// beyond starting the program.
const char* const kMetricsSql =
    "SELECT value FROM pcd_meta WHERE key = 'schema_version';"
    "SELECT COUNT(*) FROM tolm_collection;"
    "SELECT COUNT(*) FROM tolm_payload;"
    "SELECT installState, COUNT(DISTINCT payloadID), COUNT(*) FROM tolm_collection_payload "
    "GROUP BY installState;";

void BM_Metrics(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  compare(state, {kVask, "metrics"}, {"sqlite3", "-readonly", store->dbPath(), kMetricsSql});
}

// A copy of the store with a few rows changed: the other state of a diff.
std::string changedCopy(const BuiltStore& store) {
  const std::string copy = store.folder() + "/changed.db";
  if (access(copy.c_str(), R_OK) == 0) return copy;
  const std::string command = "cp '" + store.dbPath() + "' '" + copy + "'";
  if (std::system(command.c_str()) != 0) return {};
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return {};
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  const char* change =
      "UPDATE tolm_payload SET version = '2.0' WHERE rowid % 1000 = 0;"
      "UPDATE tolm_collection_payload SET installState = 0 WHERE rowid % 1000 = 1;"
      "DELETE FROM payload_data WHERE rowid % 1000 = 2;";
  return sqlite3_exec(db.get(), change, nullptr, nullptr, nullptr) == SQLITE_OK ? copy
                                                                                : std::string();
}

// vask diff of `side` (the changed state, as a file or an export) against
// the store, beside sqlite3 exporting both database files, the changed
// copy and the store (the export's statements on each, one after the
// other). Both through a shell: diff's status for "they differ" is 1.
void compareDiff(benchmark::State& state, const std::string& side, const std::string& copy,
                 const BuiltStore& store) {
  const std::string both = std::string("sqlite3 -readonly -json '") + copy + "' \"" + kExportSql +
                           "\" && sqlite3 -readonly -json '" + store.dbPath() + "' \"" +
                           kExportSql + "\"";
  const std::string diff =
      std::string("'") + kVask + "' diff '" + side + "' store --json; test $? -eq 1";
  compare(state, {"/bin/sh", "-c", diff}, {"/bin/sh", "-c", both});
}

// vask diff of two states against sqlite3 exporting both (the export's
// statements on each file, one after the other).
void BM_Diff(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  const std::string copy = changedCopy(*store);
  if (copy.empty()) {
    state.SkipWithError("cannot make the changed copy");
    return;
  }
  compareDiff(state, copy, copy, *store);
}

// The same with the changed state as `vask export`'s document: loaded into
// a temporary database as it is parsed, then compared.
void BM_DiffExport(benchmark::State& state) {
  BuiltStore* store = storeOrSkip(state);
  if (store == nullptr) return;
  const std::string copy = changedCopy(*store);
  const std::string exported = store->folder() + "/changed.json";
  // The copy exported by vask itself, from a support folder of its own
  // that holds the copy as its store.
  if (!copy.empty() && access(exported.c_str(), R_OK) != 0) {
    const std::string other = store->folder() + "/other";
    const std::string make = "mkdir -p '" + other + "/Quillon/vask' && cp '" + copy + "' '" +
                             other + "/Quillon/vask/vask.db' && VASK_SUPPORT_DIR='" + other +
                             "' '" + kVask + "' export > '" + exported + "'";
    if (std::system(make.c_str()) != 0) ::unlink(exported.c_str());
  }
  if (copy.empty() || access(exported.c_str(), R_OK) != 0) {
    state.SkipWithError("cannot make the changed export");
    return;
  }
  compareDiff(state, exported, copy, *store);
}

// Each size with as many runs as fit in a few minutes.
void sizes(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_PayloadView)->Apply(sizes)->Arg(10000)->Arg(100000)->Iterations(30);
BENCHMARK(BM_PayloadsList)->Apply(sizes)->Arg(10000)->Arg(100000)->Iterations(20);
BENCHMARK(BM_PayloadsList)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_Export)->Apply(sizes)->Arg(10000)->Arg(100000)->Iterations(10);
BENCHMARK(BM_Export)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_PayloadsTable)->Apply(sizes)->Arg(100000)->Iterations(10);
BENCHMARK(BM_PayloadsTable)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_PayloadsTextVersusJson)->Apply(sizes)->Arg(100000)->Iterations(10);
BENCHMARK(BM_PayloadsTextVersusJson)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_PayloadsTextVersusJson)->Apply(sizes)->Arg(4000000)->Iterations(2);
BENCHMARK(BM_Export)->Apply(sizes)->Arg(4000000)->Iterations(2);
BENCHMARK(BM_BaselinePayloadsText)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_BaselinePayloadsJson)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_BaselineExport)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_Metrics)->Apply(sizes)->Arg(100000)->Iterations(10);
BENCHMARK(BM_Metrics)->Apply(sizes)->Arg(1000000)->Iterations(4);
BENCHMARK(BM_Diff)->Apply(sizes)->Arg(100000)->Iterations(4);
BENCHMARK(BM_Diff)->Apply(sizes)->Arg(1000000)->Iterations(3);
BENCHMARK(BM_DiffExport)->Apply(sizes)->Arg(100000)->Iterations(3);
BENCHMARK(BM_DiffExport)->Apply(sizes)->Arg(1000000)->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return vaskbench::runWithLauncher(launcher, argc, argv); }
