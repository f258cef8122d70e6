// Install states: the conflict checks that guard the installed state, and the
// upgrade record that installing keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "store/interface/session.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "vask/vask.h"

namespace {

using vasktest::entriesOf;
using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

class InstallStateTest : public vasktest::OpenSessionTest {
 protected:
  // A payload in a collection of its own name, with one data row.
  void addOwned(const char* payload, std::vector<const char*> conflicts = {},
                std::vector<const char*> upgrades = {}) {
    const std::string collection = std::string("c") + payload;
    ASSERT_VASK_OK(vaskAddCollection(session_, collection.c_str(), "cp"));
    addPayload(collection.c_str(), payload, conflicts, upgrades);
    exec(std::string("INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('") +
         payload + "', '1', 'k', 'v')");
  }
  int install(const char* payload) {
    return vaskSetInstallState(session_, (std::string("c") + payload).c_str(), payload,
                               VASK_STATE_INSTALLED);
  }
  int stateOf(const char* payload) {
    int state = -1;
    EXPECT_VASK_OK(
        vaskGetInstallState(session_, (std::string("c") + payload).c_str(), payload, &state));
    return state;
  }
  bool hasData(const char* payload) {
    return scalar(std::string("SELECT count(*) FROM payload_data WHERE payloadID = '") + payload +
                  "'") != "0";
  }
  Rows upgrades() {
    return rows(
        "SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads "
        "ORDER BY payloadIDOriginal");
  }
  Rows snapshot() {
    return snapshotOf({"SELECT * FROM tolm_collection_payload ORDER BY collectionID, payloadID",
                       "SELECT * FROM payload_data ORDER BY payloadID, key",
                       "SELECT * FROM upgraded_payloads ORDER BY payloadIDOriginal"});
  }
};

TEST_F(InstallStateTest, RefusedArgumentsRunNothing) {
  struct Case {
    const char* name;
    vaskSession* session;
    const char* collection;
    const char* payload;
    int state;
  };
  vaskSession* s = session_;
  const Case cases[] = {
      {"null session", nullptr, "c", "p", VASK_STATE_INSTALLED},
      {"null collection", s, nullptr, "p", VASK_STATE_INSTALLED},
      {"null payload", s, "c", nullptr, VASK_STATE_UNINSTALLED},
      {"state 1", s, "c", "p", 1},
      {"state 3", s, "c", "p", 3},
      {"state any", s, "c", "p", VASK_STATE_ANY},
      {"state -1", s, "c", "p", -1},
      {"state 5", s, "c", "p", 5},
  };
  // The link C/p is made real first, so a refusal below can only come from the bad argument and
  // not from a missing collection or payload.
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  addPayload("c", "p");
  const Rows before = snapshot();
  // Counting starts after the setup, whose own statements would otherwise spoil the expected 0.
  vasktest::StatementCounter statements(db());
  for (const auto& c : cases) {
    EXPECT_VASK(VASK_ERR_INVALID_ARG,
                vaskSetInstallState(c.session, c.collection, c.payload, c.state))
        << c.name;
  }
  // Refused reads must leave the variable alone, hence a value that is no state. This differs from
  // a read that fails later: a missing link or a session without a store sets it to 0.
  int out = 77;
  const Case reads[] = {
      {"read null session", nullptr, "c", "p", 0},
      {"read null collection", s, nullptr, "p", 0},
      {"read null payload", s, "c", nullptr, 0},
  };
  for (const auto& c : reads) {
    EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskGetInstallState(c.session, c.collection, c.payload, &out))
        << c.name;
    EXPECT_EQ(77, out) << c.name;
  }
  EXPECT_VASK(VASK_ERR_INVALID_ARG, vaskGetInstallState(s, "c", "p", nullptr));
  EXPECT_EQ(0, statements.count());
  EXPECT_EQ(before, snapshot());
}

TEST_F(InstallStateTest, SessionWithoutStoreIsNotOpen) {
  vaskSession bare{nullptr};
  EXPECT_VASK(VASK_ERR_NOT_OPEN, vaskSetInstallState(&bare, "c", "p", VASK_STATE_INSTALLED));
  int out = 77;
  EXPECT_VASK(VASK_ERR_NOT_OPEN, vaskGetInstallState(&bare, "c", "p", &out));
  // 0 is also what an uninstalled link stores, so a caller can tell the two apart only by the
  // returned code.
  EXPECT_EQ(0, out);
}

TEST_F(InstallStateTest, GetInstallStateReadsTheLink) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  addPayload("c", "p");
  int out = 77;
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskGetInstallState(session_, "c", "other", &out));
  EXPECT_EQ(0, out);
  EXPECT_VASK_OK(vaskGetInstallState(session_, "c", "p", &out));
  EXPECT_EQ(VASK_STATE_UNINSTALLED, out);
  ASSERT_VASK_OK(vaskSetInstallState(session_, "c", "p", VASK_STATE_INSTALLED));
  EXPECT_VASK_OK(vaskGetInstallState(session_, "c", "p", &out));
  EXPECT_EQ(VASK_STATE_INSTALLED, out);
}

// Follows A, replaced by B, replaced by D. Installing B writes (A, B) and drops A's data;
// installing D writes (B, D) and turns (A, B) into (A, D). Each record thus names the newest
// payload directly, and no reader has to walk the chain.
TEST_F(InstallStateTest, UpgradeChainStaysFlatStepByStep) {
  addOwned("A");
  addOwned("B", {}, {"A"});
  addOwned("D", {}, {"B"});

  ASSERT_VASK_OK(install("A"));
  EXPECT_EQ(Rows{}, upgrades()) << "a payload without constraints only gets its link";
  EXPECT_TRUE(hasData("A"));

  ASSERT_VASK_OK(install("B"));
  EXPECT_EQ((Rows{{"A", "B"}}), upgrades());
  EXPECT_FALSE(hasData("A"));
  EXPECT_TRUE(hasData("B"));

  ASSERT_VASK_OK(install("D"));
  EXPECT_EQ((Rows{{"A", "D"}, {"B", "D"}}), upgrades());
  EXPECT_FALSE(hasData("B"));
  EXPECT_TRUE(hasData("D"));
  EXPECT_EQ(VASK_STATE_INSTALLED, stateOf("A")) << "superseded links keep their state";
  EXPECT_EQ(VASK_STATE_INSTALLED, stateOf("B"));

  // B is still installed: A is written as replaced by B, and the chain
  // trigger carries it on to D.
  ASSERT_VASK_OK(install("A"));
  EXPECT_EQ((Rows{{"A", "D"}, {"B", "D"}}), upgrades());

  const char** list = nullptr;
  ASSERT_VASK_OK(
      vaskGetPayloadCollectionsAcrossUpgrades(session_, VASK_STATE_INSTALLED, "D", &list));
  Strings collections = entriesOf(list);
  // Links are stamped in whole seconds and these installs may share one, so the order is not part
  // of the check.
  std::sort(collections.begin(), collections.end());
  EXPECT_EQ((Strings{"cA", "cB", "cD"}), collections);

  for (const char* p : {"A", "B", "D"}) {
    ASSERT_VASK_OK(
        vaskSetInstallState(session_, (std::string("c") + p).c_str(), p, VASK_STATE_UNINSTALLED));
  }
  // Only D is removed by name, yet tolm_payload ends up empty: the payloads recorded as replaced
  // by D go with it.
  ASSERT_VASK_OK(vaskRemovePayload(session_, "D"));
  EXPECT_EQ("0", scalar("SELECT count(*) FROM tolm_payload"));
}

TEST_F(InstallStateTest, InstalledConflictBlocksInEitherDirection) {
  struct Case {
    const char* name;
    bool declaredByP;  // else X declares the conflict with P
    bool xInstalled;
    int result;
  };
  const Case cases[] = {
      {"P declares, X installed", true, true, VASK_ERR_CONFLICT},
      {"X declares, X installed", false, true, VASK_ERR_CONFLICT},
      {"P declares, X uninstalled", true, false, VASK_OK},
      {"X declares, X uninstalled", false, false, VASK_OK},
  };
  for (const auto& c : cases) {
    // Drops the payloads of the round before, as the same names X, Y and P are added again.
    ASSERT_VASK_OK(vaskSessionRollback(session_));
    addOwned("X", c.declaredByP ? std::vector<const char*>{} : std::vector<const char*>{"P"});
    addOwned("Y");
    ASSERT_VASK_OK(install("Y"));
    // P also upgrades the installed Y: a refused install writes no record.
    addOwned("P", c.declaredByP ? std::vector<const char*>{"X"} : std::vector<const char*>{},
             {"Y"});
    if (c.xInstalled) {
      // Works even where X declares the conflict with P, because P is only added at this point and
      // not yet installed. Installing X after P would be refused.
      ASSERT_VASK_OK(install("X"));
    }
    // Taken right before the attempt, so that a refused install is compared with the state that
    // already has Y and perhaps X installed.
    const Rows before = snapshot();

    EXPECT_VASK(c.result, install("P")) << c.name;
    if (c.result == VASK_ERR_CONFLICT) {
      EXPECT_EQ(before, snapshot()) << c.name;
    } else {
      EXPECT_EQ(VASK_STATE_INSTALLED, stateOf("P")) << c.name;
      EXPECT_EQ((Rows{{"Y", "P"}}), upgrades()) << c.name;
    }
  }
}

TEST_F(InstallStateTest, UpgradingKeepsTheRecordForInstalledAndUninstalledPayloads) {
  struct Case {
    const char* name;
    bool yInstalled;
    Rows records;
    bool yKeepsData;
  };
  const Case cases[] = {
      {"Y installed", true, {{"W", "P"}, {"Y", "P"}}, false},
      {"Y not installed", false, {{"W", "P"}}, true},
  };
  for (const auto& c : cases) {
    ASSERT_VASK_OK(vaskSessionRollback(session_));
    addOwned("Y");
    addOwned("P", {}, {"Y"});
    exec("INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('W', 'Y')");
    if (c.yInstalled) {
      ASSERT_VASK_OK(install("Y"));
    }

    ASSERT_VASK_OK(install("P")) << c.name;
    EXPECT_EQ(c.records, upgrades()) << c.name;
    EXPECT_EQ(c.yKeepsData, hasData("Y")) << c.name;
    EXPECT_TRUE(hasData("P")) << c.name;
    EXPECT_EQ(c.yInstalled ? VASK_STATE_INSTALLED : VASK_STATE_UNINSTALLED, stateOf("Y")) << c.name;
    EXPECT_EQ(VASK_STATE_INSTALLED, stateOf("P")) << c.name;
  }
}

// Here the upgraders come first and the old payload last. X1 and X2 write nothing while P is
// uninstalled; installing P then writes the single record (P, X1), although X2 upgrades it too.
TEST_F(InstallStateTest, OnlyTheFirstInstalledUpgraderIsRecorded) {
  addOwned("P");
  addOwned("X1", {}, {"P"});
  addOwned("X2", {}, {"P"});
  ASSERT_VASK_OK(install("X1"));
  ASSERT_VASK_OK(install("X2"));
  EXPECT_EQ(Rows{}, upgrades()) << "P was not installed";
  ASSERT_VASK_OK(install("P"));
  EXPECT_EQ((Rows{{"P", "X1"}}), upgrades());
  EXPECT_TRUE(hasData("P")) << "being superseded on install keeps the data";
}

TEST_F(InstallStateTest, UninstallingOnlyRewritesTheLink) {
  addOwned("Y");
  addOwned("X", {"P"});
  addOwned("P", {}, {"Y"});
  ASSERT_VASK_OK(install("Y"));
  ASSERT_VASK_OK(install("P"));
  // A conflicting payload installed beside P, as another writer may leave it.
  exec("UPDATE tolm_collection_payload SET installState = 2 WHERE payloadID = 'X'");
  // Puts the time far back, so that the stamp set by the uninstall stands out. The check below
  // allows equality, since both times may fall in the same second.
  exec("UPDATE tolm_collection_payload SET tsInstalled = 1000 WHERE payloadID = 'P'");
  const Rows records = upgrades();
  const long before = static_cast<long>(time(nullptr));

  ASSERT_VASK_OK(vaskSetInstallState(session_, "cP", "P", VASK_STATE_UNINSTALLED))
      << "no conflict check";
  EXPECT_EQ(VASK_STATE_UNINSTALLED, stateOf("P"));
  EXPECT_GE(std::stol(scalar("SELECT tsInstalled FROM tolm_collection_payload "
                             "WHERE payloadID = 'P'")),
            before);
  EXPECT_EQ(records, upgrades());
  EXPECT_TRUE(hasData("P"));
}

TEST_F(InstallStateTest, SettingAStateCreatesAMissingLink) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  ASSERT_VASK_OK(vaskAddCollection(session_, "d", "cp"));
  addPayload("c", "p");
  // The payload was added to c alone. Setting a state for d creates that link with state 2, while
  // the link in c stays at 0.
  ASSERT_VASK_OK(vaskSetInstallState(session_, "d", "p", VASK_STATE_INSTALLED));
  EXPECT_EQ((Rows{{"c", "0"}, {"d", "2"}}),
            rows("SELECT collectionID, installState FROM tolm_collection_payload "
                 "ORDER BY collectionID"));
  EXPECT_VASK(VASK_ERR_CONSTRAINT,
              vaskSetInstallState(session_, "nowhere", "p", VASK_STATE_INSTALLED));
  // Uninstalling also writes a link, so an unknown payload fails here just as an unknown
  // collection does above.
  EXPECT_VASK(VASK_ERR_CONSTRAINT,
              vaskSetInstallState(session_, "c", "ghost", VASK_STATE_UNINSTALLED));
}

}  // namespace
