// The backup's time and peak memory against copying the same file, in the
// same run: each iteration runs vaskBackup in a child of its own, then
// `sqlite3 .backup` of the store, then `cp` of it followed by an fsync of
// the copy, so that the machine's drift hits every side. The check of the
// new copy (SQLite's quick_check, which vaskBackup runs before the copy
// may replace the backup) is timed apart, on the backup just made.
//
// Counters: copy_vs_cp is the backup's time without its check over cp +
// fsync's; peak_over_sqlite_mib the backup's peak resident memory less
// that of `sqlite3 .backup`. Stores of 1,000,000 and 4,000,000 payloads
// of the plug-in's shape (bench/store_generator.h), made once per size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "process_launcher.h"
#include "store_generator.h"
#include "support/support_folder.h"
#include "vask/vask.h"

namespace {

vaskbench::Launcher launcher;
std::string self;  // this program, which backs up in a child when told

constexpr const char* kBackupChild = "--backup-child";

// A support folder holding a generated store, removed at the end.
class GeneratedStore {
 public:
  // In /var/tmp: the stores are large, and /tmp may be held in memory.
  explicit GeneratedStore(long payloads) : support_("/var/tmp", "vask-backup-bench") {
    // An ordinary user's run needs the folders that root's first open and
    // backup would make.
    ok_ = support_.ok() && support_.prepareStoreFolder() && support_.prepareBackupFolder() &&
          vaskbench::generateMarkerStore(support_.dbPath(), payloads);
  }
  GeneratedStore(const GeneratedStore&) = delete;
  GeneratedStore& operator=(const GeneratedStore&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return support_.path(); }
  std::string dbPath() const { return support_.dbPath(); }
  std::string backupPath() const { return support_.backupPath(); }
  std::string scratch(const char* name) const { return support_.path() + "/" + name; }

 private:
  vasktest::SupportFolder support_;
  bool ok_ = false;
};

bool syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

// Made, written out (so that no side pays for the generator's writes), and
// backed up once unmeasured: the first backup makes the backup folder and
// replaces no file.
GeneratedStore* storeOf(long payloads) {
  static std::map<long, std::unique_ptr<GeneratedStore>> stores;
  std::unique_ptr<GeneratedStore>& store = stores[payloads];
  if (!store) {
    store = std::make_unique<GeneratedStore>(payloads);
    setenv("VASK_SUPPORT_DIR", store->folder().c_str(), 1);
    if (store->ok() &&
        (!syncFile(store->dbPath()) || launcher.run({self, kBackupChild}).seconds < 0)) {
      return nullptr;
    }
  }
  setenv("VASK_SUPPORT_DIR", store->folder().c_str(), 1);
  return store.get();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// SQLite's quick_check of the file, as vaskBackup runs it on its copy.
double quickCheckSeconds(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  const std::string uri = "file:" + path + "?immutable=1";
  bool ok = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr) == SQLITE_OK &&
       sqlite3_step(statement) == SQLITE_ROW &&
       std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok") == 0;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok ? secondsSince(start) : -1;
}

bool readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char buffer[1 << 20];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
  }
  return ::close(fd) == 0 && got == 0;
}

void BM_Backup(benchmark::State& state) {
  GeneratedStore* store = storeOf(state.range(0));
  if (store == nullptr || !store->ok()) {
    state.SkipWithError("the store cannot be generated");
    return;
  }
  const std::string sqliteCopy = store->scratch("sqlite-copy.db");
  const std::string cpCopy = store->scratch("cp-copy.db");
  double vaskSeconds = 0;
  double checkSeconds = 0;
  double sqliteSeconds = 0;
  double cpSeconds = 0;
  double vaskPeak = 0;
  double sqlitePeak = 0;
  for (auto _ : state) {
    // Every side reads the store from the page cache: read it once first,
    // so that the first side does not pay for what the others then find
    // cached.
    if (!readWhole(store->dbPath())) {
      state.SkipWithError("the store cannot be read");
      return;
    }
    const vaskbench::RunCost vask = launcher.run({self, kBackupChild});
    const double check = quickCheckSeconds(store->backupPath());
    std::remove(sqliteCopy.c_str());
    const vaskbench::RunCost sqlite =
        launcher.run({"sqlite3", store->dbPath(), ".backup '" + sqliteCopy + "'"});
    const auto cpStart = std::chrono::steady_clock::now();
    const vaskbench::RunCost cp = launcher.run({"cp", store->dbPath(), cpCopy});
    const bool synced = syncFile(cpCopy);
    const double cpTook = secondsSince(cpStart);
    if (vask.seconds < 0 || check < 0 || sqlite.seconds < 0 || cp.seconds < 0 || !synced) {
      state.SkipWithError("a run failed");
      return;
    }
    vaskSeconds += vask.seconds;
    checkSeconds += check;
    sqliteSeconds += sqlite.seconds;
    cpSeconds += cpTook;
    vaskPeak = std::max(vaskPeak, vask.peakMiB);
    sqlitePeak = std::max(sqlitePeak, sqlite.peakMiB);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["backup_s"] = vaskSeconds / runs;
  state.counters["check_s"] = checkSeconds / runs;
  state.counters["cp_fsync_s"] = cpSeconds / runs;
  state.counters["sqlite_backup_s"] = sqliteSeconds / runs;
  state.counters["copy_vs_cp"] = (vaskSeconds - checkSeconds) / cpSeconds;
  state.counters["backup_vs_cp"] = vaskSeconds / cpSeconds;
  state.counters["backup_peak_mib"] = vaskPeak;
  state.counters["sqlite_peak_mib"] = sqlitePeak;
  state.counters["peak_over_sqlite_mib"] = vaskPeak - sqlitePeak;
}

BENCHMARK(BM_Backup)
    ->Unit(benchmark::kSecond)
    ->Arg(1000000)
    ->Arg(4000000)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kBackupChild) == 0) return vaskBackup() == VASK_OK ? 0 : 1;
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  self = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : argv[0];
  return vaskbench::runWithLauncher(launcher, argc, argv);
}
