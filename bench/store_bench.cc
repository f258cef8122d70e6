// Speed of the store's common paths, on a store in a temporary support
// folder: opening a session, recording a payload as an installer does, and
// reading lists back from a populated store. Every result is checked: a
// failing call would otherwise be timed as if it were the work.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "vask/vask.h"

namespace {

using vaskbench::ScratchStore;

// A session closed when the benchmark ends, also when it ends early.
struct Session {
  vaskSession* handle = nullptr;
  ~Session() {
    if (handle != nullptr) vaskCloseSession(handle);
  }
};

void BM_OpenCloseSession(benchmark::State& state) {
  ScratchStore scratch;
  {
    Session first;
    BENCH_CHECK(vaskOpenSession(&first.handle) == VASK_OK);
  }
  for (auto _ : state) {
    vaskSession* session = nullptr;
    BENCH_CHECK(vaskOpenSession(&session) == VASK_OK);
    BENCH_CHECK(vaskCloseSession(session) == VASK_OK);
  }
}
BENCHMARK(BM_OpenCloseSession);

// One committed transaction per payload: add, set installed, commit.
void BM_RecordInstalledPayload(benchmark::State& state) {
  ScratchStore scratch;
  Session session;
  BENCH_CHECK(vaskOpenSession(&session.handle) == VASK_OK);
  BENCH_CHECK(vaskAddCollection(session.handle, "C", "{C}") == VASK_OK);
  BENCH_CHECK(vaskSessionCommit(session.handle) == VASK_OK);
  long i = 0;
  for (auto _ : state) {
    std::string id = "payload-" + std::to_string(i++);
    BENCH_CHECK(vaskAddPayload(session.handle, "C", id.c_str(), "family", "name", "1.0", "sig",
                               nullptr, nullptr) == VASK_OK);
    BENCH_CHECK(vaskSetInstallState(session.handle, "C", id.c_str(), VASK_STATE_INSTALLED) ==
                VASK_OK);
    BENCH_CHECK(vaskSessionCommit(session.handle) == VASK_OK);
  }
}
BENCHMARK(BM_RecordInstalledPayload);

// Listing a collection's installed members, by collection size.
void BM_CollectionPayloads(benchmark::State& state) {
  ScratchStore scratch;
  Session session;
  BENCH_CHECK(vaskOpenSession(&session.handle) == VASK_OK);
  BENCH_CHECK(vaskAddCollection(session.handle, "C", "{C}") == VASK_OK);
  for (long i = 0; i < state.range(0); ++i) {
    std::string id = "payload-" + std::to_string(i);
    BENCH_CHECK(vaskAddPayload(session.handle, "C", id.c_str(), "family", "name", "1.0", "sig",
                               nullptr, nullptr) == VASK_OK);
    BENCH_CHECK(vaskSetInstallState(session.handle, "C", id.c_str(), VASK_STATE_INSTALLED) ==
                VASK_OK);
  }
  BENCH_CHECK(vaskSessionCommit(session.handle) == VASK_OK);
  for (auto _ : state) {
    const char** list = nullptr;
    BENCH_CHECK(vaskGetCollectionPayloads(session.handle, VASK_STATE_INSTALLED, "C", &list) ==
                VASK_OK);
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectionPayloads)->Arg(10)->Arg(1000);

// Installing a payload that declares conflicts and an upgrade.
void BM_InstallWithConstraints(benchmark::State& state) {
  ScratchStore scratch;
  Session session;
  BENCH_CHECK(vaskOpenSession(&session.handle) == VASK_OK);
  BENCH_CHECK(vaskAddCollection(session.handle, "C", "{C}") == VASK_OK);
  const char* conflicts[] = {"x1", "x2", "x3", nullptr};
  long i = 0;
  for (auto _ : state) {
    std::string previous = "p-" + std::to_string(i);
    std::string id = "p-" + std::to_string(++i);
    const char* upgrades[] = {previous.c_str(), nullptr};
    BENCH_CHECK(vaskAddPayload(session.handle, "C", id.c_str(), "f", "n", "v", "s", conflicts,
                               upgrades) == VASK_OK);
    BENCH_CHECK(vaskSetInstallState(session.handle, "C", id.c_str(), VASK_STATE_INSTALLED) ==
                VASK_OK);
    BENCH_CHECK(vaskSessionCommit(session.handle) == VASK_OK);
  }
}
BENCHMARK(BM_InstallWithConstraints);

}  // namespace

BENCHMARK_MAIN();
