// One installer's call as a whole process: `vask-host record`, which loads
// libvask.so.1, obtains the write command, performs and commits it and
// deletes it, against raw_record, a small C program making the same
// statements and decisions on SQLite alone, with the same syncs, and
// raw_record_cxx, the same program loading the C++ runtime as every host of
// the plug-in does (its contract passes C++ objects). All three run in turn
// on the same store, each recording a payload of its own per run, so the
// store grows alike for all. Counters: host_ms, raw_ms and raw_cxx_ms per
// run, ratio (against raw_record), ratio_cxx (against raw_record_cxx),
// cxx_floor (raw_record_cxx against raw_record), the same in processor time
// (*_cpu_ms, cpu_ratio, cpu_ratio_cxx, cpu_cxx_floor: the disk's flushes,
// shared with other work, do not blur them), and peak memory.
//
// Stores: the marker collection holding 1,000 and 1,000,000 installed
// payloads (bench/store_generator.h), made in a temporary support folder;
// the super-user only, since only it may create the store's folders.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process_launcher.h"
#include "store_generator.h"
#include "support/support_folder.h"
#include "vask/marker_collection.h"

#ifndef VASK_HOST_PATH
#define VASK_HOST_PATH "vask-host"
#endif
#ifndef VASK_RAW_RECORD_PATH
#define VASK_RAW_RECORD_PATH "raw_record"
#endif
#ifndef VASK_RAW_RECORD_CXX_PATH
#define VASK_RAW_RECORD_CXX_PATH "raw_record_cxx"
#endif

namespace {

class MarkerStore {
 public:
  explicit MarkerStore(long payloads) : support_("", "vask-installer-bench") {
    ok_ = support_.ok() && vaskbench::generateMarkerStore(support_.dbPath(), payloads);
  }
  MarkerStore(const MarkerStore&) = delete;
  MarkerStore& operator=(const MarkerStore&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return support_.path(); }
  std::string dbPath() const { return support_.dbPath(); }

 private:
  vasktest::SupportFolder support_;
  bool ok_ = false;
};

vaskbench::Launcher launcher;

void BM_InstallerProcess(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("run as root: only the super-user may create the store");
    return;
  }
  static std::map<long, std::unique_ptr<MarkerStore>> stores;
  std::unique_ptr<MarkerStore>& store = stores[state.range(0)];
  if (!store) store = std::make_unique<MarkerStore>(state.range(0));
  if (!store->ok()) {
    state.SkipWithError("cannot make the store");
    return;
  }
  setenv("VASK_SUPPORT_DIR", store->folder().c_str(), 1);
  double host = 0, raw = 0, rawCxx = 0, hostPeak = 0, rawPeak = 0;
  double hostCpu = 0, rawCpu = 0, rawCxxCpu = 0;
  long run = 0;
  for (auto _ : state) {
    const std::string n = std::to_string(run);
    const std::vector<std::string> args[3] = {
        {VASK_HOST_PATH, "record", "Family", "Name", "host-" + n, "1.0", "Sig"},
        {VASK_RAW_RECORD_PATH, store->dbPath(), MarkerCollectionID, "raw-" + n},
        {VASK_RAW_RECORD_CXX_PATH, store->dbPath(), MarkerCollectionID, "cxx-" + n}};
    // Each program in turn goes first, second and third.
    vaskbench::RunCost cost[3];
    for (int i = 0; i < 3; ++i) {
      const int which = static_cast<int>((run + i) % 3);
      cost[which] = launcher.run(args[which]);
    }
    ++run;
    for (int i = 0; i < 3; ++i) {
      if (cost[i].seconds < 0) {
        state.SkipWithError((args[i][0] + " failed").c_str());
        return;
      }
    }
    host += cost[0].seconds;
    raw += cost[1].seconds;
    rawCxx += cost[2].seconds;
    hostCpu += cost[0].cpuSeconds;
    rawCpu += cost[1].cpuSeconds;
    rawCxxCpu += cost[2].cpuSeconds;
    hostPeak = std::max(hostPeak, cost[0].peakMiB);
    rawPeak = std::max(rawPeak, cost[1].peakMiB);
  }
  const double count = static_cast<double>(state.iterations());
  state.counters["host_ms"] = host / count * 1e3;
  state.counters["raw_ms"] = raw / count * 1e3;
  state.counters["raw_cxx_ms"] = rawCxx / count * 1e3;
  state.counters["ratio"] = host / raw;
  state.counters["ratio_cxx"] = host / rawCxx;
  // What the C++ runtime alone costs raw_record: no host of the plug-in is
  // without it, so no host can come nearer to raw_record than this.
  state.counters["cxx_floor"] = rawCxx / raw;
  state.counters["host_cpu_ms"] = hostCpu / count * 1e3;
  state.counters["raw_cpu_ms"] = rawCpu / count * 1e3;
  state.counters["raw_cxx_cpu_ms"] = rawCxxCpu / count * 1e3;
  state.counters["cpu_ratio"] = hostCpu / rawCpu;
  state.counters["cpu_ratio_cxx"] = hostCpu / rawCxxCpu;
  state.counters["cpu_cxx_floor"] = rawCxxCpu / rawCpu;
  state.counters["host_MiB"] = hostPeak;
  state.counters["raw_MiB"] = rawPeak;
}
BENCHMARK(BM_InstallerProcess)
    ->Arg(1000)
    ->Arg(1000000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vaskbench::runWithLauncher(launcher, argc, argv); }
