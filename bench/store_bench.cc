// Speed of the store's common paths, on a store in a temporary support
// folder: opening a session, recording a payload as an installer does, and
// reading lists back from a populated store.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "vask/vask.h"

namespace {

using vaskbench::ScratchStore;

vaskSession* openOrSkip(benchmark::State& state) {
  vaskSession* session = nullptr;
  if (vaskOpenSession(&session) != VASK_OK) state.SkipWithError("cannot open the store");
  return session;
}

void BM_OpenCloseSession(benchmark::State& state) {
  ScratchStore scratch;
  vaskCloseSession(openOrSkip(state));
  for (auto _ : state) {
    vaskSession* session = nullptr;
    vaskOpenSession(&session);
    vaskCloseSession(session);
  }
}
BENCHMARK(BM_OpenCloseSession);

// One committed transaction per payload: add, set installed, commit.
void BM_RecordInstalledPayload(benchmark::State& state) {
  ScratchStore scratch;
  vaskSession* session = openOrSkip(state);
  vaskAddCollection(session, "C", "{C}");
  vaskSessionCommit(session);
  long i = 0;
  for (auto _ : state) {
    std::string id = "payload-" + std::to_string(i++);
    vaskAddPayload(session, "C", id.c_str(), "family", "name", "1.0", "sig", nullptr, nullptr);
    vaskSetInstallState(session, "C", id.c_str(), VASK_STATE_INSTALLED);
    vaskSessionCommit(session);
  }
  vaskCloseSession(session);
}
BENCHMARK(BM_RecordInstalledPayload);

// Listing a collection's installed members, by collection size.
void BM_CollectionPayloads(benchmark::State& state) {
  ScratchStore scratch;
  vaskSession* session = openOrSkip(state);
  vaskAddCollection(session, "C", "{C}");
  for (long i = 0; i < state.range(0); ++i) {
    std::string id = "payload-" + std::to_string(i);
    vaskAddPayload(session, "C", id.c_str(), "family", "name", "1.0", "sig", nullptr, nullptr);
    vaskSetInstallState(session, "C", id.c_str(), VASK_STATE_INSTALLED);
  }
  vaskSessionCommit(session);
  for (auto _ : state) {
    const char** list = nullptr;
    benchmark::DoNotOptimize(vaskGetCollectionPayloads(session, VASK_STATE_INSTALLED, "C", &list));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  vaskCloseSession(session);
}
BENCHMARK(BM_CollectionPayloads)->Arg(10)->Arg(1000);

// Installing a payload that declares conflicts and an upgrade.
void BM_InstallWithConstraints(benchmark::State& state) {
  ScratchStore scratch;
  vaskSession* session = openOrSkip(state);
  vaskAddCollection(session, "C", "{C}");
  const char* conflicts[] = {"x1", "x2", "x3", nullptr};
  long i = 0;
  for (auto _ : state) {
    std::string previous = "p-" + std::to_string(i);
    std::string id = "p-" + std::to_string(++i);
    const char* upgrades[] = {previous.c_str(), nullptr};
    vaskAddPayload(session, "C", id.c_str(), "f", "n", "v", "s", conflicts, upgrades);
    vaskSetInstallState(session, "C", id.c_str(), VASK_STATE_INSTALLED);
    vaskSessionCommit(session);
  }
  vaskCloseSession(session);
}
BENCHMARK(BM_InstallWithConstraints);

}  // namespace

BENCHMARK_MAIN();
