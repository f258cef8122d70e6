// Memory that runs out inside SQLite at any allocation: every call of the
// library answers with a result code and a sane out-parameter, nothing of
// SQLite's is left allocated once the session is closed, and the store keeps
// what was committed.
//
// SQLite takes its allocator before it initialises, so each test shuts it
// down and starts it again on a counting allocator; this program does
// nothing else with SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "store/interface/session.h"
#include "support/raw_db.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

// ---- A counting allocator that fails on request ------------------------------

sqlite3_mem_methods gSystem;  // SQLite's own allocator
long gAllocations = 0;        // allocations and reallocations since arming
long gFailAt = -1;            // the first one to fail; -1: none
bool gSticky = false;         // every later one fails too
long gLive = 0;               // blocks handed out and not yet freed

bool failNow() {
  const long n = gAllocations++;
  return gFailAt >= 0 && (n == gFailAt || (gSticky && n > gFailAt));
}

void* countingMalloc(int size) {
  if (failNow()) return nullptr;
  void* block = gSystem.xMalloc(size);
  if (block != nullptr) ++gLive;
  return block;
}
void countingFree(void* block) {
  if (block != nullptr) --gLive;
  gSystem.xFree(block);
}
void* countingRealloc(void* block, int size) {
  if (failNow()) return nullptr;
  return gSystem.xRealloc(block, size);
}
int countingSize(void* block) { return gSystem.xSize(block); }
int countingRoundup(int size) { return gSystem.xRoundup(size); }
int countingInit(void* data) { return gSystem.xInit(data); }
void countingShutdown(void* data) { gSystem.xShutdown(data); }

void arm(long failAt, bool sticky) {
  gAllocations = 0;
  gFailAt = failAt;
  gSticky = sticky;
}
void disarm() { gFailAt = -1; }

// ---- The calls that meet the failures ----------------------------------------

struct Outcome {
  int rc;
  std::string problem;  // an out-parameter that breaks the contract
};

// Every entry of a list must be readable up to the terminator.
std::string checkList(int rc, const char** list) {
  if (rc == VASK_ERR_NO_MEMORY) {
    return list == nullptr || list[0] == nullptr ? "" : "a list after VASK_ERR_NO_MEMORY";
  }
  if (list == nullptr) return "a null list with " + vasktest::resultName(rc);
  size_t total = 0;
  for (const char** entry = list; *entry != nullptr; ++entry) total += std::strlen(*entry);
  (void)total;
  if (rc == VASK_OK && list[0] == nullptr) return "VASK_OK with an empty list";
  return "";
}

std::string checkValue(int rc, const char* value) {
  if (rc == VASK_ERR_NO_MEMORY && value != nullptr && *value != '\0') {
    return "a value after VASK_ERR_NO_MEMORY";
  }
  if (value != nullptr) (void)std::strlen(value);
  return "";
}

const char kUntouched[] = "untouched";

using Call = std::function<Outcome(vaskSession*)>;

template <typename Getter>
Call listCall(Getter getter) {
  return [getter](vaskSession* s) {
    const char** list = nullptr;
    const int rc = getter(s, &list);
    return Outcome{rc, checkList(rc, list)};
  };
}

template <typename Getter>
Call valueCall(Getter getter) {
  return [getter](vaskSession* s) {
    const char* value = kUntouched;
    const int rc = getter(s, &value);
    return Outcome{rc, checkValue(rc, value)};
  };
}

struct NamedCall {
  const char* name;
  Call call;
};

Outcome plain(int rc) { return {rc, ""}; }

std::vector<NamedCall> scenario() {
  static const char* conflicts[] = {"oom-other", nullptr};
  static const char* upgrades[] = {"oom-old", nullptr};
  return {
      {"vaskAddCollection",
       [](vaskSession* s) { return plain(vaskAddCollection(s, "oom-c", "{oom-c}")); }},
      {"vaskAddPayload",
       [](vaskSession* s) {
         return plain(vaskAddPayload(s, "oom-c", "oom-new", "Family", "Name", "2.0", "sig",
                                     conflicts, upgrades));
       }},
      {"vaskAddPayloadConstraint",
       [](vaskSession* s) { return plain(vaskAddPayloadConstraint(s, "oom-new", 2, "oom-req")); }},
      {"vaskSetInstallState",
       [](vaskSession* s) { return plain(vaskSetInstallState(s, "oom-c", "oom-new", 2)); }},
      {"vaskRemovePayloadConstraint",
       [](vaskSession* s) { return plain(vaskRemovePayloadConstraint(s, "oom-new", 2, nullptr)); }},
      {"vaskGetInstallState",
       [](vaskSession* s) {
         int state = -7;
         const int rc = vaskGetInstallState(s, "oom-c", "oom-new", &state);
         return Outcome{rc, state == -7 ? "the state was not written" : ""};
       }},
      {"vaskGetCollections",
       listCall([](vaskSession* s, const char*** l) { return vaskGetCollections(s, l); })},
      {"vaskGetPayloads",
       listCall([](vaskSession* s, const char*** l) { return vaskGetPayloads(s, 4, l); })},
      {"vaskGetPayloadCollections", listCall([](vaskSession* s, const char*** l) {
         return vaskGetPayloadCollections(s, 2, "oom-new", l);
       })},
      {"vaskGetPayloadCollectionsAcrossUpgrades", listCall([](vaskSession* s, const char*** l) {
         return vaskGetPayloadCollectionsAcrossUpgrades(s, 4, "oom-new", l);
       })},
      {"vaskGetCollectionPayloads", listCall([](vaskSession* s, const char*** l) {
         return vaskGetCollectionPayloads(s, 4, "base-c", l);
       })},
      {"vaskGetPayloadConstraint", listCall([](vaskSession* s, const char*** l) {
         return vaskGetPayloadConstraint(s, "oom-new", 1, l);
       })},
      {"vaskGetCollectionDataKeys", listCall([](vaskSession* s, const char*** l) {
         return vaskGetCollectionDataKeys(s, "base-c", 1, l);
       })},
      {"vaskGetCollectionDataKeysAndValues", listCall([](vaskSession* s, const char*** l) {
         return vaskGetCollectionDataKeysAndValues(s, "base-c", 1, l);
       })},
      {"vaskGetPayloadDataKeys", listCall([](vaskSession* s, const char*** l) {
         return vaskGetPayloadDataKeys(s, "base-p", 1, l);
       })},
      {"vaskGetPayloadDataKeysAndValues", listCall([](vaskSession* s, const char*** l) {
         return vaskGetPayloadDataKeysAndValues(s, "base-p", 1, l);
       })},
      {"vaskGetUpgradedPayloadsKeysAndValues", listCall([](vaskSession* s, const char*** l) {
         return vaskGetUpgradedPayloadsKeysAndValues(s, l);
       })},
      {"vaskGetCollectionData", valueCall([](vaskSession* s, const char** v) {
         return vaskGetCollectionData(s, "base-c", 1, "k1", v);
       })},
      {"vaskGetPayloadData", valueCall([](vaskSession* s, const char** v) {
         return vaskGetPayloadData(s, "base-p", 1, "k1", v);
       })},
      {"vaskGetCollection",
       [](vaskSession* s) {
         VaskCollectionInfo info = {kUntouched, kUntouched, -1, -1};
         const int rc = vaskGetCollection(s, "oom-c", &info);
         const bool untouched = info.collectionID == kUntouched && info.tsInstalled == -1;
         if (rc != VASK_OK) return Outcome{rc, untouched ? "" : "the record was written"};
         return Outcome{rc,
                        info.collectionID != nullptr && std::strcmp(info.collectionID, "oom-c") == 0
                            ? ""
                            : "a wrong record"};
       }},
      {"vaskGetPayload",
       [](vaskSession* s) {
         VaskPayloadInfo info = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
         const int rc = vaskGetPayload(s, "oom-new", &info);
         if (rc != VASK_OK)
           return Outcome{rc, info.payloadID == kUntouched ? "" : "the record was written"};
         return Outcome{rc, info.version != nullptr && std::strcmp(info.version, "2.0") == 0
                                ? ""
                                : "a wrong record"};
       }},
      {"vaskSessionCommit", [](vaskSession* s) { return plain(vaskSessionCommit(s)); }},
      {"vaskBackup", [](vaskSession*) { return plain(vaskBackup()); }},
  };
}

class AllocFailureTest : public vasktest::PreparedStoreTest {
 protected:
  static void SetUpTestSuite() {
    sqlite3_initialize();
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &gSystem);
    static const sqlite3_mem_methods counting = {countingMalloc,   countingFree,    countingRealloc,
                                                 countingSize,     countingRoundup, countingInit,
                                                 countingShutdown, nullptr};
    ASSERT_EQ(SQLITE_OK, sqlite3_config(SQLITE_CONFIG_MALLOC, &counting));
    ASSERT_EQ(SQLITE_OK, sqlite3_initialize());
  }
  static void TearDownTestSuite() {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_MALLOC, &gSystem);
  }

  // A store with a collection, an installed payload that the new one
  // upgrades, and key/value data (which only other writers put there).
  void SetUp() override {
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskAddCollection(session, "base-c", "{base-c}"));
    ASSERT_VASK_OK(vaskAddPayload(session, "base-c", "oom-old", "Family", "Name", "1.0", "sig",
                                  nullptr, nullptr));
    ASSERT_VASK_OK(vaskSetInstallState(session, "base-c", "oom-old", 2));
    ASSERT_VASK_OK(vaskAddPayload(session, "base-c", "base-p", "Family", "Other", "1.0", "sig",
                                  nullptr, nullptr));
    ASSERT_VASK_OK(vaskCloseSession(session));
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, db.exec("INSERT INTO collection_data (collectionID, domain, key, value) "
                                 "VALUES ('base-c', '1', 'k1', 'v1');"
                                 "INSERT INTO collection_data (collectionID, domain, key, value) "
                                 "VALUES ('base-c', '1', 'k2', NULL);"
                                 "INSERT INTO payload_data (payloadID, domain, key, value) VALUES "
                                 "('base-p', '1', 'k1', 'v1');"));
  }
};

// Runs the scenario with allocation failAt failing (and, sticky, every one
// after it). Calls go on after the first failure so that each meets the
// failure in its turn; only those before it must match a clean run.
struct ScenarioRun {
  std::vector<std::string> problems;
  bool committed = false;
  long allocations = 0;
};

ScenarioRun runScenario(const std::vector<int>& expected, long failAt, bool sticky) {
  ScenarioRun run;
  const std::vector<NamedCall> calls = scenario();
  arm(failAt, sticky);
  vaskSession* session = nullptr;
  const int opened = vaskOpenSession(&session);
  if (opened != VASK_OK) {
    if (opened != VASK_ERR_NO_MEMORY) {
      run.problems.push_back("vaskOpenSession: " + vasktest::resultName(opened));
    }
    if (session != nullptr) run.problems.push_back("a failed open handed out a session");
    run.allocations = gAllocations;
    disarm();
    return run;
  }
  bool failed = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Half-done work is not committed: a caller rolls it back.
    if (failed && std::strcmp(calls[i].name, "vaskSessionCommit") == 0) continue;
    const Outcome outcome = calls[i].call(session);
    const std::string where = std::string(calls[i].name) + ": ";
    if (!outcome.problem.empty()) run.problems.push_back(where + outcome.problem);
    if (!failed && outcome.rc != expected[i]) {
      failed = true;
      // vaskBackup reports any failure of its copy as VASK_ERR_IO.
      const int allowed =
          std::strcmp(calls[i].name, "vaskBackup") == 0 ? VASK_ERR_IO : VASK_ERR_NO_MEMORY;
      if (outcome.rc != allowed) {
        run.problems.push_back(where + vasktest::resultName(outcome.rc) + " instead of " +
                               vasktest::resultName(expected[i]));
      }
    }
    if (!failed && std::strcmp(calls[i].name, "vaskSessionCommit") == 0) run.committed = true;
  }
  if (failed && !run.committed) {
    // Undo the half-done work; a rollback that runs out of memory is tried
    // again, as a careful caller would.
    for (int attempt = 0; attempt < 3 && vaskSessionRollback(session) != VASK_OK; ++attempt) {
    }
  }
  const int closed = vaskCloseSession(session);
  if (closed != VASK_OK && closed != VASK_ERR_NO_MEMORY) {
    run.problems.push_back("vaskCloseSession: " + vasktest::resultName(closed));
  }
  run.allocations = gAllocations;
  disarm();
  return run;
}

TEST_F(AllocFailureTest, EveryAllocationFailureGivesAResultCodeAndLeaksNothing) {
  const std::vector<NamedCall> calls = scenario();
  // The clean run gives each call's own answer and the number of
  // allocations to sweep.
  const std::string pristine = vasktest::readFileBytes(support_.dbPath());
  std::vector<int> expected;
  {
    vaskSession* session = nullptr;
    arm(-1, false);
    ASSERT_VASK_OK(vaskOpenSession(&session));
    for (const NamedCall& c : calls) expected.push_back(c.call(session).rc);
    ASSERT_VASK_OK(vaskCloseSession(session));
    disarm();
  }
  ASSERT_VASK_OK(expected.front());
  const long allocations = gAllocations;
  ASSERT_GT(allocations, 0);

  // The sweep runs every failure point; CI takes every fourth unless soaking.
  const long stride = vasktest::soak() ? 1 : 4;
  long points = 0;
  for (bool sticky : {true, false}) {
    for (long failAt = 0; failAt <= allocations; failAt += stride) {
      SCOPED_TRACE(std::string(sticky ? "every allocation from " : "only allocation ") +
                   std::to_string(failAt) + " failing");
      {
        FILE* out = std::fopen(support_.dbPath().c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fwrite(pristine.data(), 1, pristine.size(), out);
        std::fclose(out);
      }
      const long liveBefore = gLive;
      const ScenarioRun run = runScenario(expected, failAt, sticky);
      ++points;
      EXPECT_TRUE(run.problems.empty()) << ::testing::PrintToString(run.problems);
      EXPECT_EQ(liveBefore, gLive) << "SQLite memory left allocated after the session closed";

      // The store is sound and holds the new payload only if committed.
      vaskSession* session = nullptr;
      ASSERT_VASK_OK(vaskOpenSession(&session));
      EXPECT_EQ("ok", vasktest::integrityCheck(session->store->db));
      const auto payloads =
          vasktest::rowsOn(session->store->db, "SELECT payloadID FROM tolm_payload ORDER BY 1");
      EXPECT_VASK_OK(vaskCloseSession(session));
      const std::vector<std::vector<std::string>> before = {{"base-p"}, {"oom-old"}};
      const std::vector<std::vector<std::string>> after = {{"base-p"}, {"oom-new"}, {"oom-old"}};
      if (run.committed) {
        EXPECT_EQ(after, payloads);
      } else {
        EXPECT_EQ(before, payloads) << "a transaction rolled back after running out of memory "
                                       "left a trace";
      }
      if (HasFailure()) return;
    }
  }
  std::printf(
      "[ figures  ] %ld allocation failure points over %zu calls (%ld allocations in "
      "a clean run), every answer a result code, no SQLite memory left\n",
      points, calls.size() + 2, allocations);
}

// The opens that the scenario does not take, at every allocation: a result
// code with the handle as each promises, a session that works when one is
// handed out, and nothing of SQLite's left once it is closed.
TEST_F(AllocFailureTest, EveryAllocationFailureInAnOpenGivesAResultCode) {
  vaskSession* const untouched = reinterpret_cast<vaskSession*>(&gLive);
  struct OpenCase {
    const char* name;
    int (*open)(vaskSession**);
    bool nullOnFailure;  // a failed open clears the handle; else leaves it
  };
  const OpenCase cases[] = {
      {"vaskOpenSessionReadOnly", vaskOpenSessionReadOnly, false},
      {"vaskOpenSessionNoCreate", vaskOpenSessionNoCreate, true},
  };
  for (const OpenCase& c : cases) {
    arm(-1, false);
    {
      vaskSession* session = nullptr;
      ASSERT_VASK_OK(c.open(&session)) << c.name;
      ASSERT_VASK_OK(vaskCloseSession(session)) << c.name;
    }
    const long allocations = gAllocations;
    disarm();
    for (bool sticky : {true, false}) {
      for (long failAt = 0; failAt <= allocations; ++failAt) {
        SCOPED_TRACE(std::string(c.name) + (sticky ? ": every allocation from " : ": allocation ") +
                     std::to_string(failAt) + " failing");
        const long liveBefore = gLive;
        vaskSession* session = untouched;
        arm(failAt, sticky);
        const int rc = c.open(&session);
        if (rc == VASK_OK) {
          // The session reads what is there, or says it ran out of memory.
          const char** list = nullptr;
          const int listed = vaskGetCollections(session, &list);
          disarm();
          EXPECT_TRUE(listed == VASK_ERR_NO_MEMORY ||
                      (listed == VASK_OK && list != nullptr && list[0] != nullptr &&
                       std::strcmp(list[0], "base-c") == 0))
              << vasktest::resultName(listed);
          const int closed = vaskCloseSession(session);
          EXPECT_TRUE(closed == VASK_OK || closed == VASK_ERR_NO_MEMORY)
              << vasktest::resultName(closed);
        } else {
          disarm();
          EXPECT_VASK(VASK_ERR_NO_MEMORY, rc);
          EXPECT_EQ(c.nullOnFailure ? nullptr : untouched, session);
        }
        EXPECT_EQ(liveBefore, gLive) << "SQLite memory left allocated after the session closed";
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
