// The library's C++ allocations failing at every point: the factory gives
// -28 with nothing appended, a command's perform leaves what its steps up
// to the failure wrote (committed by the close), and every vask function answers with its own
// result code and sane out-parameters; nothing is thrown out and nothing leaked (the sanitizer
// build checks the leaks). This executable replaces the global operator new (support/failing_new.h)
// so that an allocation can be made to fail on purpose.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/failing_new.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/recording_log.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/commands_factory.h"
#include "vask/data_store.h"
#include "vask/marker_collection.h"
#include "vask/remove_payload_data_command.h"
#include "vask/schemas.h"
#include "vask/vask.h"
#include "vask/write_payload_data_command.h"

namespace {

using vasktest::allocationsLeft;
using vasktest::allocationsMade;

using Args = std::vector<TeskCmdDataType>;

class FactoryOutOfMemoryTest : public vasktest::PreparedStoreTest {
 protected:
  // Lets the call make `allowed` allocations and fails the next one; true
  // when the call got through all the same.
  bool createWithFailureAfter(long allowed, unsigned int index, const Args& args) {
    vasktest::allocationsLeft = allowed;
    const int result = GetCommandObject(index, args, log_, properties_, commands_);
    vasktest::allocationsLeft = -1;
    if (result == 0) return true;
    EXPECT_EQ(-28, result) << "after " << allowed << " allocations";
    EXPECT_TRUE(commands_.empty()) << "after " << allowed << " allocations";
    return false;
  }

  void sweep(unsigned int index, const Args& args) {
    long allowed = 0;
    while (!createWithFailureAfter(allowed, index, args)) {
      ASSERT_LT(++allowed, 100000) << "the call never got through";
    }
    EXPECT_GT(allowed, 0) << "no allocation could be failed";
    ASSERT_EQ(1u, commands_.size());
    delete commands_[0];
    commands_.clear();
  }

  vasktest::RecordingLog log_;
  TeskProperty properties_;
  std::vector<TeskCommand*> commands_;
};

// Texts longer than the strings' inline buffer, so that copying them allocates.
const std::string kLong(64, 'x');

TEST_F(FactoryOutOfMemoryTest, WriteCommandAtEveryAllocation) {
  sweep(0, Args(5, TeskCmdDataType(kLong)));
  sweep(0, Args(5, TeskCmdDataType(std::string("short"))));
}

TEST_F(FactoryOutOfMemoryTest, RemoveCommandAtEveryAllocation) {
  sweep(1, Args(1, TeskCmdDataType(kLong)));
  sweep(1, Args(1, TeskCmdDataType(std::string("P"))));
}

}  // namespace

namespace {

// ---- The vask functions and a command's perform ----------------------------

// Where the failure is planned: a call under test runs between arm() and
// lift(), and only its own allocations count.
long gPlanned = -1;
long gArmedAt = 0;
long gCounted = 0;

void arm() {
  gArmedAt = allocationsMade;
  allocationsLeft = gPlanned;
}
void lift() {
  allocationsLeft = -1;
  gCounted = allocationsMade - gArmedAt;
}

bool oneOf(int rc, std::initializer_list<int> allowed) {
  for (int code : allowed) {
    if (rc == code) return true;
  }
  return false;
}

std::string unexpected(int rc) { return "unexpected " + vasktest::resultName(rc); }

// A handle value no open writes, to tell an untouched out-parameter.
vaskSession* const kUntouchedSession = reinterpret_cast<vaskSession*>(&gPlanned);

// What a list getter may hand out with rc; "" when it keeps the contract.
std::string listProblem(int rc, const char** list, const char* first) {
  if (rc == VASK_ERR_NO_MEMORY) {
    return list == nullptr || list[0] == nullptr ? "" : "a list after VASK_ERR_NO_MEMORY";
  }
  if (rc != VASK_OK) return unexpected(rc);
  if (list == nullptr || list[0] == nullptr || std::strcmp(list[0], first) != 0) {
    return std::string("a wrong list, first ") + (list == nullptr      ? "null list"
                                                  : list[0] == nullptr ? "terminator"
                                                                       : list[0]);
  }
  return "";
}

// An open at a failing allocation: the handle as the function promises
// (cleared, or left as it was, after a failure; left after "nothing there"),
// and a session that reads the store when one is handed out.
std::string openProblem(int (*open)(vaskSession**), bool clearsOnFailure, bool mayFindNothing) {
  vaskSession* s = kUntouchedSession;
  arm();
  const int rc = open(&s);
  lift();
  if (rc == VASK_ERR_NOT_FOUND && mayFindNothing) {
    return s == kUntouchedSession ? "" : "the handle was written";
  }
  if (rc != VASK_OK) {
    if (!oneOf(rc, {VASK_ERR_FAILED, VASK_ERR_NO_MEMORY})) return unexpected(rc);
    return s == (clearsOnFailure ? nullptr : kUntouchedSession) ? ""
                                                                : "a wrong handle after "
                                                                  "a failed open";
  }
  if (s == nullptr || s == kUntouchedSession) return "VASK_OK without a handle";
  const char** list = nullptr;
  const int listed = vaskGetCollections(s, &list);
  std::string problem = listProblem(listed, list, "base-c");
  if (vaskCloseSession(s) != VASK_OK) problem += " the close failed";
  return problem;
}

// Temporary copies the backup left behind in its folder.
int leftovers(const std::string& folder) {
  int found = 0;
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return 0;
  while (const struct dirent* entry = ::readdir(entries)) {
    if (std::strncmp(entry->d_name, ".vask.db.", 9) == 0) ++found;
  }
  ::closedir(entries);
  return found;
}

class BoundaryOutOfMemoryTest : public vasktest::PreparedStoreTest {
 protected:
  // A store with one collection holding one payload, a backup of it, and a
  // session on it.
  void SetUp() override {
    ASSERT_TRUE(support_.prepareBackupFolder());
    vasktest::StoreSeeder().collection("base-c").payload("base-c", "base-p");
    ASSERT_VASK_OK(vaskBackup());
    ASSERT_VASK_OK(vaskOpenSession(&session_));
  }
  void TearDown() override {
    if (session_ != nullptr) {
      EXPECT_VASK_OK(vaskCloseSession(session_));
    }
  }

 public:
  // What the cases reach: the support folder and the open session.
  const vasktest::TempSupportDir& support() const { return support_; }
  vaskSession* session_ = nullptr;

  struct Case {
    const char* name;
    std::function<std::string(BoundaryOutOfMemoryTest&)> run;  // "" when sound
  };

  // Runs each case with no failure, to count its allocations, then with
  // each of them failing in turn.
  void sweep(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      gPlanned = -1;
      ASSERT_EQ("", c.run(*this)) << c.name << " without a failure";
      const long allocations = gCounted;
      for (long failAt = 0; failAt <= allocations; ++failAt) {
        gPlanned = failAt;
        const std::string problem = c.run(*this);
        gPlanned = -1;
        lift();
        EXPECT_EQ("", problem) << c.name << " with allocation " << failAt << " of " << allocations
                               << " failing";
        if (HasFailure()) return;
      }
    }
  }
};

const std::vector<BoundaryOutOfMemoryTest::Case> kSessionCases = {
    {"vaskOpenSession",
     [](BoundaryOutOfMemoryTest&) { return openProblem(vaskOpenSession, true, false); }},
    {"vaskOpenSessionNoCreate",
     [](BoundaryOutOfMemoryTest&) { return openProblem(vaskOpenSessionNoCreate, true, true); }},
    {"vaskOpenSessionReadOnly",
     [](BoundaryOutOfMemoryTest&) { return openProblem(vaskOpenSessionReadOnly, false, false); }},
    {"VaskiDataStore",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       const std::string folder = t.support().storeDir();
       const std::string file = "vask.db";
       std::unique_ptr<VaskiDataStore> store;
       arm();
       try {
         store.reset(new (std::nothrow)
                         VaskiDataStore(folder, file, gVaskSchemas, false, false, kSchemaTypeVask));
       } catch (...) {
         lift();
         return "the constructor threw";
       }
       lift();
       if (!store) return "";  // the object itself could not be had
       if (store->status == VASK_OK) {
         return store->db != nullptr ? "" : "VASK_OK without a connection";
       }
       if (store->status != VASK_ERR_NO_MEMORY) return unexpected(store->status);
       return store->db == nullptr ? "" : "a failed open kept its connection";
     }},
    {"vaskCloseSession",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       vaskSession* s = nullptr;
       if (vaskOpenSession(&s) != VASK_OK) return "no session to close";
       if (vaskAddCollection(s, "pending", "{pending}") != VASK_OK) return "no change to commit";
       arm();
       const int rc = vaskCloseSession(s);
       lift();
       const auto rows =
           vasktest::committedRows(t.support().dbPath(),
                                   "SELECT collectionID FROM tolm_collection WHERE collectionID = "
                                   "'pending'");
       vaskSession* cleaner = nullptr;
       if (vaskOpenSession(&cleaner) != VASK_OK) return "no session to clean up";
       vaskRemoveCollection(cleaner, "pending");
       vaskCloseSession(cleaner);
       if (rc == VASK_OK) return rows.size() == 1 ? "" : "VASK_OK lost the pending change";
       return oneOf(rc, {VASK_ERR_NO_MEMORY}) ? "" : unexpected(rc);
     }},
    {"vaskSessionRollback",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       if (vaskAddCollection(t.session_, "pending", "{pending}") != VASK_OK) {
         return "no change to roll back";
       }
       arm();
       const int rc = vaskSessionRollback(t.session_);
       lift();
       if (rc != VASK_OK && !oneOf(rc, {VASK_ERR_NO_MEMORY})) return unexpected(rc);
       if (rc != VASK_OK && vaskSessionRollback(t.session_) != VASK_OK) return "no second rollback";
       VaskCollectionInfo info;
       return vaskGetCollection(t.session_, "pending", &info) == VASK_ERR_NOT_FOUND
                  ? ""
                  : "the change outlived the rollback";
     }},
    {"vaskSessionCommit",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       arm();
       const int rc = vaskSessionCommit(t.session_);
       lift();
       return oneOf(rc, {VASK_OK, VASK_ERR_NO_MEMORY}) ? "" : unexpected(rc);
     }},
};

TEST_F(BoundaryOutOfMemoryTest, SessionsAnswerWithTheirOwnCodes) { sweep(kSessionCases); }

const std::vector<BoundaryOutOfMemoryTest::Case> kRecordCases = {
    {"vaskGetCollections",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       const char** list = nullptr;
       arm();
       const int rc = vaskGetCollections(t.session_, &list);
       lift();
       return listProblem(rc, list, "base-c");
     }},
    {"vaskGetCollectionPayloads",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       const char** list = nullptr;
       arm();
       const int rc = vaskGetCollectionPayloads(t.session_, VASK_STATE_ANY, "base-c", &list);
       lift();
       return listProblem(rc, list, "base-p");
     }},
    {"vaskGetCollection",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       VaskCollectionInfo info = {nullptr, nullptr, -1, -1};
       arm();
       const int rc = vaskGetCollection(t.session_, "base-c", &info);
       lift();
       if (rc == VASK_OK) {
         return info.collectionID != nullptr && std::strcmp(info.collectionID, "base-c") == 0
                    ? ""
                    : "a wrong record";
       }
       if (rc != VASK_ERR_NO_MEMORY) return unexpected(rc);
       return info.collectionID == nullptr && info.tsInstalled == -1 ? ""
                                                                     : "the record was written";
     }},
    {"vaskGetInstallState",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       int state = -7;
       arm();
       const int rc = vaskGetInstallState(t.session_, "base-c", "base-p", &state);
       lift();
       if (rc == VASK_OK) return state == VASK_STATE_UNINSTALLED ? "" : "a wrong state";
       if (rc != VASK_ERR_NO_MEMORY) return unexpected(rc);
       return state == 0 ? "" : "the state was not cleared";
     }},
    {"vaskAddCollection",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       arm();
       const int rc = vaskAddCollection(t.session_, "added", "{added}");
       lift();
       if (vaskSessionRollback(t.session_) != VASK_OK) return "no rollback";
       return oneOf(rc, {VASK_OK, VASK_ERR_NO_MEMORY}) ? "" : unexpected(rc);
     }},
    {"vaskBackup",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       arm();
       const int rc = vaskBackup();
       lift();
       if (!oneOf(rc, {VASK_OK, VASK_ERR_IO, VASK_ERR_NOT_FOUND})) return unexpected(rc);
       if (leftovers(t.support().backupDir()) != 0) return "a temporary copy was left";
       // Backup or not, the backup file holds the one committed state.
       return vasktest::readFileBytes(t.support().backupPath()) ==
                      vasktest::readFileBytes(t.support().dbPath())
                  ? ""
                  : "the backup is not the store's committed state";
     }},
    {"vaskGetLastModTime",
     [](BoundaryOutOfMemoryTest& t) -> std::string {
       time_t modTime = -5;
       arm();
       const int rc = vaskGetLastModTime(&modTime);
       lift();
       if (rc == VASK_ERR_NOT_FOUND) return modTime == -5 ? "" : "the time was written";
       if (rc != VASK_OK) return unexpected(rc);
       struct stat info;
       if (::stat(t.support().dbPath().c_str(), &info) != 0) return "no store file";
       return modTime == info.st_mtime ? "" : "a wrong time";
     }},
    {"vaskVerifyIntegrity",
     [](BoundaryOutOfMemoryTest&) -> std::string {
       arm();
       const int rc = vaskVerifyIntegrity();
       lift();
       return rc == VASK_OK ? "" : unexpected(rc);
     }},
};

TEST_F(BoundaryOutOfMemoryTest, RecordsBackupAndChecksAnswerWithTheirOwnCodes) {
  sweep(kRecordCases);
}

// What the commands may leave: the marker payload recorded whole, or not
// at all (collections, payloads and links, without their times).
vasktest::Rows recordState(const std::string& dbPath) {
  vasktest::Rows all = vasktest::collectionsIn(dbPath);
  for (const auto& rows : {vasktest::payloadsIn(dbPath), vasktest::linksIn(dbPath)}) {
    all.push_back({"--"});
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// Runs a command's perform with allocations failing as planned (its log
// lines and name included), then deletes it with all the memory it wants.
std::string performCommand(TeskCommand* made) {
  std::unique_ptr<TeskCommand> command(made);
  arm();
  const bool performed = command->Perform();
  const std::string name = command->GetName();
  lift();
  if (!performed) return "Perform gave false";
  if (!name.empty() && name.compare(0, 8, "TeskVASK") != 0) return "a wrong name";
  return "";
}

// Each command's perform at every allocation: the store ends as the steps
// before the failure left it (the close commits them), never otherwise.
TEST_F(BoundaryOutOfMemoryTest, CommandPerformsLeaveWhatTheirStepsWrote) {
  ASSERT_VASK_OK(vaskCloseSession(session_));
  session_ = nullptr;
  const std::string db = support_.dbPath();
  vasktest::RecordingLog log;
  const vasktest::Rows without = recordState(db);
  gPlanned = -1;
  auto record = [&] {
    return performCommand(
        new TeskVASKWritePayloadDataCommand(log, "Family", "Name", kLong, "1.0", "sig"));
  };
  auto remove = [&] { return performCommand(new TeskVASKRemovePayloadDataCommand(log, kLong)); };
  ASSERT_EQ("", record());
  const vasktest::Rows with = recordState(db);
  ASSERT_NE(without, with);
  // Takes the marker collection and the payload out again, whatever of
  // them is there.
  auto clear = [&]() -> std::string {
    vasktest::RawDb raw(db);
    const std::string sql =
        "UPDATE tolm_collection_payload SET installState = 0 WHERE payloadID = '" + kLong +
        "'; DELETE FROM tolm_payload WHERE payloadID = '" + kLong +
        "'; DELETE FROM tolm_collection WHERE collectionID = '" + MarkerCollectionID + "';";
    return raw.exec(sql) == SQLITE_OK ? "" : "the store could not be cleared";
  };
  auto cleared = [&]() -> std::string { return clear(); };
  auto rerecorded = [&]() -> std::string {
    const std::string problem = clear();
    return problem.empty() ? record() : problem;
  };

  // The states between: the marker collection alone; with the payload but
  // no link; with the link not yet (or no longer) installed.
  ASSERT_EQ("", clear());
  {
    vasktest::RawDb raw(db);
    ASSERT_EQ(SQLITE_OK, raw.exec("INSERT INTO tolm_collection (collectionID, collectionPayloadID, "
                                  "tsInstalled, tsModified) VALUES ('" +
                                  std::string(MarkerCollectionID) + "', '" +
                                  MarkerCollectionPayloadID + "', 0, 0)"));
  }
  const vasktest::Rows collectionOnly = recordState(db);
  {
    vasktest::RawDb raw(db);
    ASSERT_EQ(SQLITE_OK, raw.exec("INSERT INTO tolm_payload (payloadID, productFamily, "
                                  "productName, version, signature) VALUES ('" +
                                  kLong + "', 'Family', 'Name', '1.0', 'sig')"));
  }
  const vasktest::Rows payloadUnlinked = recordState(db);
  {
    vasktest::RawDb raw(db);
    ASSERT_EQ(SQLITE_OK, raw.exec("INSERT INTO tolm_collection_payload (collectionID, payloadID, "
                                  "installState, tsInstalled) VALUES ('" +
                                  std::string(MarkerCollectionID) + "', '" + kLong + "', 0, 0)"));
  }
  const vasktest::Rows linkUninstalled = recordState(db);
  const std::vector<vasktest::Rows> allowed = {without, collectionOnly, payloadUnlinked,
                                               linkUninstalled, with};

  struct CommandCase {
    const char* name;
    std::function<std::string()> perform;
    const vasktest::Rows& before;
    std::function<std::string()> restore;  // brings the store back to `before`
  };
  const CommandCase cases[] = {
      {"write", record, without, cleared},
      {"remove", remove, with, rerecorded},
  };
  for (const CommandCase& c : cases) {
    gPlanned = -1;
    ASSERT_EQ("", c.restore()) << c.name;
    ASSERT_EQ(c.before, recordState(db)) << c.name;
    ASSERT_EQ("", c.perform()) << c.name << " without a failure";
    const long allocations = gCounted;
    ASSERT_GT(allocations, 0) << c.name;
    for (long failAt = 0; failAt <= allocations; ++failAt) {
      gPlanned = -1;
      if (recordState(db) != c.before) {
        ASSERT_EQ("", c.restore()) << c.name;
      }
      ASSERT_EQ(c.before, recordState(db)) << c.name;
      gPlanned = failAt;
      const std::string problem = c.perform();
      gPlanned = -1;
      const vasktest::Rows after = recordState(db);
      EXPECT_EQ("", problem) << c.name << ": allocation " << failAt << " failing";
      EXPECT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), after))
          << c.name << ": allocation " << failAt << " of " << allocations
          << " failing left a state no step leaves";
      if (HasFailure()) return;
    }
    log.lines.clear();
  }
}

}  // namespace
