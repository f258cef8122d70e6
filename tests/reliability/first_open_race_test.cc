// Installers that start at the same moment on a machine without a store all
// race to create it; every one of them must get a working session, and one
// that cannot wait long enough hears that the store is busy, never that
// the open failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "reliability/reliability.h"
#include "support/child_process.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

constexpr int kOpeners = 16;
constexpr int kRounds = 40;
constexpr int kSoakRounds = 1000;

// Exit codes of an opener beyond the result codes.
constexpr int kWrongSchema = 100;
constexpr int kNoRecordAnswer = 101;

// The schema every opener must find once its open succeeded.
int checkSchema(vaskSession* session) {
  sqlite3* db = vaskSessionDatabase(session);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT (SELECT value FROM pcd_meta WHERE key = 'schema_version'), "
                         "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger')",
                         -1, &statement, nullptr) != SQLITE_OK) {
    return kWrongSchema;
  }
  const bool current = sqlite3_step(statement) == SQLITE_ROW &&
                       sqlite3_column_int(statement, 0) == vasktest::newestSchema().version &&
                       sqlite3_column_int(statement, 1) == vasktest::newestSchema().triggers;
  sqlite3_finalize(statement);
  if (!current) return kWrongSchema;
  const char** list = nullptr;
  return vaskGetCollections(session, &list) == VASK_ERR_NOT_FOUND ? VASK_OK : kNoRecordAnswer;
}

// Each child opens the fresh store once and exits with the result code (or
// one of the codes above); codes collects the failed ones.
int raceFirstOpen(std::string& codes) {
  vasktest::TempSupportDir support;
  if (!support.prepareStoreFolder()) return -1;
  vasktest::Pipe gate;
  if (!gate.ok()) return -1;
  std::vector<std::unique_ptr<vasktest::Child>> children;
  for (int i = 0; i < kOpeners; ++i) {
    children.push_back(std::make_unique<vasktest::Child>([&gate] {
      gate.closeWrite();
      char go;
      (void)!read(gate.readEnd(), &go, 1);  // start together
      vaskSession* session = nullptr;
      int rc = vaskOpenSession(&session);
      if (rc == VASK_OK) {
        rc = checkSchema(session);
        vaskCloseSession(session);
      }
      return rc;
    }));
  }
  gate.closeWrite();  // every reader wakes at once
  int failures = 0;
  for (const auto& child : children) {
    const int status = child->exitStatus();
    if (status == 0) continue;
    ++failures;
    codes += status < 0 ? " killed" : " " + std::to_string(status);
  }
  return failures;
}

TEST(FirstOpenRaceTest, EveryInstallerRacingToCreateTheStoreGetsASession) {
  const int rounds = vasktest::soak() ? kSoakRounds : kRounds;
  int failures = 0;
  std::string codes;
  for (int round = 0; round < rounds; ++round) {
    const int failed = raceFirstOpen(codes);
    ASSERT_GE(failed, 0) << "round " << round << " could not be set up";
    failures += failed;
  }
  EXPECT_EQ(0, failures) << "opens that failed, of " << kOpeners * rounds << "; results:" << codes;
}

class FirstOpenWaitTest : public vasktest::PreparedStoreTest {};

// Another process has begun making the schema and keeps the write lock past
// the timeout: the opener waits 2000 ms and answers busy, with nothing
// handed out; once the lock is gone the same open succeeds.
TEST_F(FirstOpenWaitTest, AnOpenerOutwaitedByAnUnfinishedSchemaAnswersBusy) {
  vasktest::Pipe started;
  vasktest::Pipe release;  // the holder lets go only when told, however slow the machine
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(release.ok());
  // The file the holder makes needs its folder, which root's opens make
  // otherwise.
  ::mkdir(support_.root().c_str(), 0755);
  ::mkdir(support_.storeDir().c_str(), 0755);
  const std::string path = support_.dbPath();
  vasktest::Child holder([&] {
    started.closeRead();
    release.closeWrite();
    vasktest::RawDb db(path);
    if (!db.ok() ||
        db.exec("BEGIN IMMEDIATE; CREATE TABLE pcd_meta (key TEXT, value TEXT);") != SQLITE_OK) {
      return 1;
    }
    const char ready = 'r';
    (void)!write(started.writeEnd(), &ready, 1);
    char go = 0;
    (void)vasktest::readAll(release.readEnd(), &go, 1);  // a byte, or the test gone
    return 0;                                            // the schema is never committed
  });
  ASSERT_TRUE(holder.started());
  started.closeWrite();
  char ready = 0;
  ASSERT_TRUE(vasktest::readAll(started.readEnd(), &ready, 1)) << "the holder could not lock";

  // In a child: the test's own process must never open and close the file
  // the holder locks.
  const int opened = vasktest::runInChild([] {
    vaskSession* session = nullptr;
    const int rc = vaskOpenSession(&session);
    if (rc == VASK_OK) vaskCloseSession(session);
    return rc == VASK_ERR_BUSY && session == nullptr ? 0 : rc == 0 ? 99 : rc;
  });
  EXPECT_EQ(0, opened) << "the open answered " << vasktest::resultName(opened);
  release.closeRead();
  const char go = 'g';
  (void)vasktest::writeAll(release.writeEnd(), &go, 1);
  release.closeWrite();
  EXPECT_EQ(0, holder.exitStatus());

  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  EXPECT_EQ(VASK_OK, checkSchema(session));
  EXPECT_VASK_OK(vaskCloseSession(session));
}

}  // namespace
