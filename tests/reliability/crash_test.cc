// A writer killed at any moment: every commit it saw succeed is in the store
// afterwards, the one in flight is there whole or not at all, and the file
// and its backup are sound.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "store/interface/session.h"
#include "support/raw_db.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "support/unit_of_work.h"
#include "vask/vask.h"

namespace {

using vasktest::Child;
using Rows = std::set<std::vector<std::string>>;

int killPoints() { return vasktest::soak() ? 1000 : 200; }

std::string unitName(const char* kind, int unit) {
  return "crash-" + std::string(kind) + std::to_string(unit);
}

// Unit k adds a collection holding payload p<k> and its upgrade q<k>, both
// installed; every unit k = 3 (mod 4) also removes unit k - 2 whole in the
// same transaction. Each commit thus writes or deletes complete units only.
bool removesEarlier(int unit) { return unit % 4 == 3; }

// The store's content once units 0 .. count-1 are committed.
struct State {
  Rows collections, payloads, links, upgrades;
};

State stateAfter(int count) {
  std::set<int> present;
  for (int k = 0; k < count; ++k) {
    present.insert(k);
    if (removesEarlier(k)) present.erase(k - 2);
  }
  State state;
  for (int k : present) {
    const std::string c = unitName("c", k), p = unitName("p", k), q = unitName("q", k);
    state.collections.insert({c, p});
    state.payloads.insert({p, "Crash", "base", std::to_string(k), "sig"});
    state.payloads.insert({q, "Crash", "upgrade", std::to_string(k), "sig"});
    state.links.insert({c, p, "2"});
    state.links.insert({c, q, "2"});
    state.upgrades.insert({p, q});
  }
  return state;
}

Rows rowSet(const std::vector<std::vector<std::string>>& rows) {
  return {rows.begin(), rows.end()};
}

template <typename Query>
State readState(Query rows) {
  State state;
  state.collections = rowSet(rows("SELECT collectionID, collectionPayloadID FROM tolm_collection"));
  state.payloads =
      rowSet(rows("SELECT payloadID, productFamily, productName, version, signature "
                  "FROM tolm_payload"));
  state.links =
      rowSet(rows("SELECT collectionID, payloadID, installState FROM "
                  "tolm_collection_payload"));
  state.upgrades =
      rowSet(rows("SELECT payloadIDOriginal, payloadIDUpgraded FROM upgraded_payloads"));
  return state;
}

bool operator==(const State& a, const State& b) {
  return a.collections == b.collections && a.payloads == b.payloads && a.links == b.links &&
         a.upgrades == b.upgrades;
}

// Partial units show here with a plain message before the exact comparison.
std::vector<std::string> danglingRows(sqlite3* db) {
  static const char* const kChecks[] = {
      "SELECT 'payload without link: ' || payloadID FROM tolm_payload WHERE payloadID NOT IN "
      "(SELECT payloadID FROM tolm_collection_payload)",
      "SELECT 'link without payload: ' || payloadID FROM tolm_collection_payload WHERE payloadID "
      "NOT IN (SELECT payloadID FROM tolm_payload)",
      "SELECT 'link without collection: ' || collectionID FROM tolm_collection_payload WHERE "
      "collectionID NOT IN (SELECT collectionID FROM tolm_collection)",
      "SELECT 'collection without members: ' || collectionID FROM tolm_collection WHERE "
      "collectionID NOT IN (SELECT collectionID FROM tolm_collection_payload)",
      "SELECT 'upgrade record without its payloads: ' || payloadIDOriginal FROM upgraded_payloads "
      "WHERE payloadIDOriginal NOT IN (SELECT payloadID FROM tolm_payload) OR payloadIDUpgraded "
      "NOT IN (SELECT payloadID FROM tolm_payload)",
      "SELECT 'installed upgrade without its record: ' || payloadID FROM tolm_payload WHERE "
      "payloadID LIKE 'crash-p%' AND payloadID NOT IN (SELECT payloadIDOriginal FROM "
      "upgraded_payloads)",
  };
  std::vector<std::string> found;
  for (const char* sql : kChecks) {
    for (const auto& row : vasktest::rowsOn(db, sql)) found.push_back(row[0]);
  }
  return found;
}

int writeUnit(vaskSession* session, int k) {
  const std::string p = unitName("p", k), version = std::to_string(k);
  int rc = vasktest::writeUnitOfWork(
      session, {unitName("c", k), p, "Crash", p, version, unitName("q", k), version});
  if (rc != VASK_OK) return rc;
  if (!removesEarlier(k)) return VASK_OK;
  // The remove command's order: uninstall, then remove the upgrade (which
  // takes the payload it superseded along), then the emptied collection.
  const std::string oc = unitName("c", k - 2), op = unitName("p", k - 2), oq = unitName("q", k - 2);
  if ((rc = vaskSetInstallState(session, oc.c_str(), oq.c_str(), VASK_STATE_UNINSTALLED)) !=
      VASK_OK) {
    return rc;
  }
  if ((rc = vaskSetInstallState(session, oc.c_str(), op.c_str(), VASK_STATE_UNINSTALLED)) !=
      VASK_OK) {
    return rc;
  }
  if ((rc = vaskRemovePayload(session, oq.c_str())) != VASK_OK) return rc;
  return vaskRemoveCollection(session, oc.c_str());
}

// Message from the writer: a unit committed, or a backup finished.
struct Report {
  int kind;  // 0 commit, 1 backup
  int unit;
};

// Writes units from `first` on until killed; reports each commit the
// library confirmed. Exit codes other than by the kill mean a failure.
int writer(int first, int reportFd, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  vaskSession* session = nullptr;
  for (int k = first; k < first + 100000; ++k) {
    if (session == nullptr && vaskOpenSession(&session) != VASK_OK) return 10;
    if (writeUnit(session, k) != VASK_OK) return 11;
    // Some units are committed by the close, some by an explicit commit.
    if (random() % 4 == 0) {
      vaskSession* closing = session;
      session = nullptr;
      if (vaskCloseSession(closing) != VASK_OK) return 12;
    } else if (vaskSessionCommit(session) != VASK_OK) {
      return 13;
    }
    Report report{0, k};
    if (!vasktest::writeAll(reportFd, &report, sizeof report)) return 14;
    if (random() % 6 == 0) {
      if (vaskBackup() != VASK_OK) return 15;
      Report done{1, k};
      if (!vasktest::writeAll(reportFd, &done, sizeof done)) return 14;
    }
  }
  return 0;
}

int tempCopiesLeft(const std::string& folder) {
  int count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).rfind(".vask.db.", 0) == 0) ++count;
    }
    closedir(dir);
  }
  return count;
}

// The writer backs the store up now and then: an ordinary user needs the
// backup folder that root's first backup makes.
class CrashTest : public vasktest::PreparedStoreTest {
 protected:
  CrashTest() { EXPECT_TRUE(support_.prepareBackupFolder()); }
};

TEST_F(CrashTest, KilledWriterLosesNoReportedCommitAndLeavesNoPartialUnit) {
  std::mt19937_64 random(vasktest::seed("crash"));
  const int points = killPoints();
  int committed = 0;  // units in the store, verified after the last kill
  int inFlightKept = 0, inFlightLost = 0, duringOpen = 0, backupsChecked = 0, journalsLeft = 0;
  const struct timespec started = vasktest::monotonicNow();

  for (int point = 0; point < points; ++point) {
    SCOPED_TRACE("kill point " + std::to_string(point));
    vasktest::Pipe reports;
    ASSERT_TRUE(reports.ok());
    const int fd = reports.writeEnd();
    const std::uint64_t childSeed = random();
    const int first = committed;
    Child child([first, fd, childSeed] { return writer(first, fd, childSeed); });
    ASSERT_TRUE(child.started());
    reports.closeWrite();

    // A quarter of the kills fall in the first moments (opening, creating
    // the store); the rest after a few commits, anywhere in a transaction.
    int reported = 0;
    std::vector<int> units;
    Report report;
    if (random() % 4 == 0) {
      vasktest::sleepMicros(static_cast<long>(random() % 3000));
    } else {
      const int wanted = static_cast<int>(random() % 4);
      while (reported < wanted && vasktest::readAll(reports.readEnd(), &report, sizeof report)) {
        if (report.kind == 0) {
          units.push_back(report.unit);
          ++reported;
        }
      }
      vasktest::sleepMicros(static_cast<long>(random() % 4000));
    }
    child.kill(SIGKILL);
    const int result = child.result();
    ASSERT_EQ(-SIGKILL, result) << "the writer ended by itself with " << result;
    while (vasktest::readAll(reports.readEnd(), &report, sizeof report)) {
      if (report.kind == 0) units.push_back(report.unit);
    }
    for (size_t i = 0; i < units.size(); ++i) {
      ASSERT_EQ(first + static_cast<int>(i), units[i]) << "reports out of order";
    }
    if (units.empty()) ++duringOpen;
    // A journal left behind means the kill fell inside a transaction.
    if (vasktest::readFileBytes(support_.dbPath() + "-journal").size() > 0) ++journalsLeft;

    // Reopened through the library, which rolls back what the kill left.
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    sqlite3* db = session->store->db;
    ASSERT_EQ("ok", vasktest::integrityCheck(db));
    const auto rows = [db](const char* sql) { return vasktest::rowsOn(db, sql); };
    const std::vector<std::string> dangling = danglingRows(db);
    EXPECT_TRUE(dangling.empty()) << ::testing::PrintToString(dangling);
    const State found = readState(rows);
    const int confirmed = first + static_cast<int>(units.size());
    if (found == stateAfter(confirmed)) {
      committed = confirmed;
      ++inFlightLost;
    } else if (found == stateAfter(confirmed + 1)) {
      // Committed, killed before it could tell.
      committed = confirmed + 1;
      ++inFlightKept;
    } else {
      ADD_FAILURE() << "the store holds neither the " << confirmed << " confirmed units nor one "
                    << "more: " << found.payloads.size() << " payloads, " << found.links.size()
                    << " links, " << found.upgrades.size() << " upgrade records";
      vaskCloseSession(session);
      return;
    }
    // The library agrees on what is installed.
    const char** installed = nullptr;
    const int listed = vaskGetPayloads(session, VASK_STATE_INSTALLED, &installed);
    EXPECT_EQ(found.payloads.size(), vasktest::entriesOf(installed).size());
    EXPECT_VASK(found.payloads.empty() ? VASK_ERR_NOT_FOUND : VASK_OK, listed);
    EXPECT_VASK_OK(vaskCloseSession(session));

    // A backup, if one was made, is a whole database at a committed state.
    if (vasktest::readFileBytes(support_.backupPath()).size() > 0) {
      vasktest::RawDb backup(support_.backupPath(), true);
      ASSERT_TRUE(backup.ok());
      ASSERT_EQ("ok", vasktest::integrityCheck(backup.handle()));
      const State saved = readState([&backup](const char* sql) { return backup.rows(sql); });
      int newest = -1;
      for (const auto& row : saved.collections)
        newest = std::max(newest, std::stoi(row[0].substr(7)));
      EXPECT_TRUE(saved == stateAfter(newest + 1)) << "the backup holds a partial state";
      EXPECT_LE(newest + 1, committed);
      ++backupsChecked;
    }
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  std::printf(
      "[ figures  ] %d kill points survived: %d units committed, unit in flight there "
      "%d / not there %d times, %d kills before any commit, %d inside a transaction "
      "(journal left), %d backups checked, %d backup temp copies left behind, %.1f s\n",
      points, committed, inFlightKept, inFlightLost, duringOpen, journalsLeft, backupsChecked,
      tempCopiesLeft(support_.backupDir()), vasktest::secondsSince(started));
}

}  // namespace
