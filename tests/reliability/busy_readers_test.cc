// Readers beside a writer that commits in a tight loop: backups and
// read-only sessions find the short gaps between its commits instead of
// running out of time, and what they read is a committed state.
#include <gtest/gtest.h>

#include <string>

#include "reliability/reliability.h"
#include "support/as_user.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace {

constexpr int kRowsPerCommit = 10;
constexpr int kReaders = 20;

class BusyReadersTest : public vasktest::PreparedStoreTest {
 protected:
  void makeStore() {
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskCloseSession(session));
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, db.exec("CREATE TABLE churn(x);"));
  }
};

TEST_F(BusyReadersTest, BackupsAndReadOnlySessionsGetThroughATightCommitLoop) {
  ASSERT_TRUE(support_.prepareBackupFolder());
  ASSERT_NO_FATAL_FAILURE(makeStore());
  const std::string dbPath = support_.dbPath();
  vasktest::Pipe ready;
  ASSERT_TRUE(ready.ok());
  // Commits without a pause for three seconds; every committed state holds
  // a multiple of kRowsPerCommit rows.
  vasktest::Child writer([&] {
    ready.closeRead();
    vasktest::RawDb db(dbPath);
    if (!db.ok()) return 1;
    const std::string insert =
        "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(kRowsPerCommit) +
        ") INSERT INTO churn SELECT randomblob(200) FROM c; COMMIT;";
    sqlite3_busy_timeout(db.handle(), 2000);
    const char byte = 1;
    if (!vasktest::writeAll(ready.writeEnd(), &byte, 1)) return 2;
    long commits = 0;
    const struct timespec start = vasktest::monotonicNow();
    while (vasktest::secondsSince(start) < 3.0) {
      if (db.exec(insert) != SQLITE_OK) return 3;
      ++commits;
    }
    return commits > 0 ? 0 : 4;
  });
  ASSERT_TRUE(writer.started());
  ready.closeWrite();
  char byte = 0;
  ASSERT_TRUE(vasktest::readAll(ready.readEnd(), &byte, 1));

  for (int n = 0; n < kReaders; ++n) {
    ASSERT_VASK_OK(vaskBackup()) << "backup " << n;
    vasktest::RawDb copy(support_.backupPath(), true);
    ASSERT_EQ("ok", copy.scalar("PRAGMA integrity_check")) << "backup " << n;
    const int rows = std::stoi(copy.scalar("SELECT count(*) FROM churn"));
    EXPECT_EQ(0, rows % kRowsPerCommit) << "backup " << n << " holds " << rows;

    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSessionReadOnly(&session)) << "reader " << n;
    const char** list = nullptr;
    EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskGetCollections(session, &list)) << "reader " << n;
    EXPECT_VASK_OK(vaskCloseSession(session));
  }
  EXPECT_EQ(0, writer.result()) << "the writer failed to commit";
}

}  // namespace
