#include "vask/remove_payload_data_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/recording_log.h"
#include "support/temp_support_dir.h"
#include "vask/write_payload_data_command.h"

namespace {

using vasktest::LogLine;
using vasktest::Rows;

const std::string kMarker = "bafebafebafebafebafebafebafebaf";
const std::string kMarkerPayload = "{BAFEBAFE-BAFE-BAFE-BAFE-BAFEBAFEBAFE}";

LogLine info(const std::string& text) { return LogLine{4, text}; }
LogLine error(const std::string& text) { return LogLine{3, text}; }
LogLine detail(const std::string& text) { return LogLine{5, text}; }

// This line comes before any look at the store, so it is expected even when the session could not
// be opened.
LogLine announce(const std::string& payload) {
  return detail("Removing Payload " + payload + " from collection " + kMarker);
}
// Expected when the one collection holding the payload as installed is the marker collection; a
// sole holder of another name gives no such line.
LogLine proceeding(const std::string& payload) {
  return info("Only one collection contains this QuillonCode, proceeding with the removal of " +
              payload);
}
LogLine removed(const std::string& payload) {
  return info("Successfully removed the QuillonCode " + payload);
}

class RemoveCommandTest : public vasktest::PreparedStoreTest {
 protected:
  std::unique_ptr<TeskCommand> make(const std::string& payload = "P1") {
    return std::make_unique<TeskVASKRemovePayloadDataCommand>(log_, payload);
  }
  // Records payload the way the write command does, committed.
  void record(const std::string& payload) {
    vasktest::RecordingLog writeLog;
    TeskVASKWritePayloadDataCommand write(writeLog, "Family", "Name", payload, "1.0", "Sig");
    write.Perform();
    write.Commit();
    ASSERT_EQ(info("Successfully set payload installState for payload " + payload),
              writeLog.lines.back());
  }
  // Runs Perform while another connection holds the lock that `begin` takes.
  void performWhileLocked(TeskCommand& command, const char* begin) {
    vasktest::RawDb other(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, other.exec(begin));
    command.Perform();
    other.exec("ROLLBACK");
  }
  vasktest::Rows collections() { return vasktest::collectionsIn(support_.dbPath()); }
  vasktest::Rows payloads() { return vasktest::payloadsIn(support_.dbPath()); }
  vasktest::Rows links() { return vasktest::linksIn(support_.dbPath()); }

  vasktest::RecordingLog log_;
};

TEST_F(RemoveCommandTest, NameIsTheClassName) {
  EXPECT_EQ("TeskVASKRemovePayloadDataCommand", make()->GetName());
}

TEST_F(RemoveCommandTest, LastPayloadGoesWithTheMarkerCollection) {
  record("P1");
  auto command = make();
  EXPECT_TRUE(command->Perform());
  // With P1 gone the collection holds nothing, so the same Perform goes on to remove the
  // collection too.
  EXPECT_EQ((std::vector<LogLine>{
                announce("P1"), proceeding("P1"), removed("P1"),
                info("Found no QuillonCodes in the marker collection, proceeding with the removal"),
                info("Successfully removed the marker collection")}),
            log_.lines);
  EXPECT_EQ(1u, payloads().size()) << "nothing is committed before Commit";

  EXPECT_TRUE(command->Commit());
  EXPECT_TRUE(collections().empty());
  EXPECT_TRUE(payloads().empty());
  EXPECT_TRUE(links().empty());
}

TEST_F(RemoveCommandTest, MarkerCollectionWithOtherPayloadsStays) {
  record("P1");
  record("P2");
  auto command = make();
  command->Perform();
  EXPECT_EQ((std::vector<LogLine>{announce("P1"), proceeding("P1"), removed("P1")}), log_.lines);
  command->Commit();
  EXPECT_EQ((Rows{{kMarker, kMarkerPayload}}), collections());
  EXPECT_EQ((Rows{{kMarker, "P2", "2"}}), links());
}

// Two installed links count as two holders, and then not even the marker collection's own link is
// changed.
TEST_F(RemoveCommandTest, PayloadHeldByTwoCollectionsStays) {
  record("P1");
  vasktest::StoreSeeder().collection("other").payload("other", "P1").state("other", "P1", 2);
  {
    auto command = make();
    command->Perform();
    EXPECT_EQ((std::vector<LogLine>{announce("P1"),
                                    info("Multiple collections contain this QuillonCode")}),
              log_.lines);
    command->Commit();
  }
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}, {"other", "P1", "2"}}), links());
}

TEST_F(RemoveCommandTest, PayloadOfAnotherCollectionOnlyStaysSilently) {
  vasktest::StoreSeeder().collection("other").payload("other", "P1").state("other", "P1", 2);
  {
    auto command = make();
    command->Perform();
    EXPECT_EQ((std::vector<LogLine>{announce("P1")}), log_.lines);
  }
  EXPECT_EQ((Rows{{"other", "P1", "2"}}), links());
}

TEST_F(RemoveCommandTest, PayloadNotInstalledAnywhereIsNotFound) {
  struct Case {
    const char* name;
    // True seeds the link without a state() call, which leaves it at state 0; a link in that state
    // does not count as containing the payload.
    bool seedUninstalledLink;
  };
  for (const Case c : {Case{"payload not in the store", false},
                       Case{"payload linked only as uninstalled", true}}) {
    // Each case gets its own store; the seeder and the command take no path, so both follow this
    // newest directory.
    vasktest::TempSupportDir fresh;
    ASSERT_TRUE(fresh.prepareStoreFolder());
    if (c.seedUninstalledLink) vasktest::StoreSeeder().collection(kMarker).payload(kMarker, "P1");
    log_.lines.clear();
    {
      auto command = make();
      command->Perform();
      command->Commit();
    }
    EXPECT_EQ((std::vector<LogLine>{announce("P1"),
                                    info("No collections found that contain the QuillonCode P1")}),
              log_.lines)
        << c.name;
    if (c.seedUninstalledLink) {
      EXPECT_EQ((Rows{{kMarker, "P1", "0"}}), vasktest::linksIn(fresh.dbPath())) << c.name;
    }
  }
}

TEST_F(RemoveCommandTest, RollbackBringsPayloadAndCollectionBack) {
  record("P1");
  auto command = make();
  command->Perform();
  EXPECT_TRUE(command->Rollback());
  EXPECT_EQ(detail("Rolling back Zelora Coexistence operation for payload P1"), log_.lines.back());
  // Destruction commits what is pending, so reading the rows after it shows that Rollback left
  // nothing behind to commit.
  command.reset();
  EXPECT_EQ((Rows{{kMarker, kMarkerPayload}}), collections());
  EXPECT_EQ((Rows{{"P1", "Family", "Name", "1.0", "Sig"}}), payloads());
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), links());
}

TEST_F(RemoveCommandTest, DeletedWithoutCommitOrRollbackKeepsTheRemoval) {
  record("P1");
  // The temporary is destroyed at the semicolon, and that alone commits the removal.
  make()->Perform();
  EXPECT_TRUE(collections().empty());
  EXPECT_TRUE(payloads().empty());
}

TEST_F(RemoveCommandTest, FailedPayloadRemovalLeavesTheStateChangeForTheClose) {
  // P1 superseded A, which is still installed in "old": removing P1 takes A
  // with it, and the store refuses to delete A's installed link.
  vasktest::StoreSeeder().collection("old").payload("old", "A").state("old", "A", 2);
  vasktest::StoreSeeder()
      .collection(kMarker)
      .payload(kMarker, "P1", {}, {"A"})
      .state(kMarker, "P1", 2);
  const Rows before = vasktest::storeSnapshot(support_.dbPath());
  auto command = make();
  command->Perform();
  EXPECT_EQ((std::vector<LogLine>{announce("P1"), proceeding("P1"),
                                  error("Failed to remove the QuillonCode P1")}),
            log_.lines);
  // After a failed Perform, Commit must write nothing, although P1's state change is still
  // pending.
  command->Commit();
  EXPECT_EQ(before, vasktest::storeSnapshot(support_.dbPath()))
      << "Commit committed pending writes";
  command.reset();  // the close commits the state change of the earlier step
  EXPECT_EQ((Rows{{kMarker, "P1", "0"}, {"old", "A", "2"}}), links());
  EXPECT_EQ(3u, log_.lines.size());
}

TEST_F(RemoveCommandTest, IdentifierHoldingANulIsRefusedNotCut) {
  // This is what the identifier below would become if it were cut at its NUL, so a cut would
  // remove a real payload.
  record("NUL");
  const Rows before = vasktest::storeSnapshot(support_.dbPath());
  {
    // The length 5 covers N, U, L, the NUL and B; without it the string would end at the NUL.
    auto command = make(std::string("NUL\0B", 5));
    EXPECT_TRUE(command->Perform());
    EXPECT_TRUE(command->Commit());
  }
  // The announcement shows the text up to the NUL, while the error spells the NUL out as a
  // backslash and a zero.
  EXPECT_EQ((std::vector<LogLine>{announce("NUL"),
                                  error("Failed to remove payload NUL\\0B from collection " +
                                        kMarker + ", the QuillonCode holds a NUL character")}),
            log_.lines);
  EXPECT_EQ(before, vasktest::storeSnapshot(support_.dbPath()));
  EXPECT_EQ((Rows{{kMarker, "NUL", "2"}}), links());
}

TEST_F(RemoveCommandTest, LockedStoreFailsToUninstallThePayload) {
  record("P1");
  auto command = make();
  ASSERT_NO_FATAL_FAILURE(performWhileLocked(*command, "BEGIN IMMEDIATE"));
  EXPECT_EQ(
      (std::vector<LogLine>{announce("P1"), proceeding("P1"),
                            error("Failed to set the installed state of the QuillonCode P1")}),
      log_.lines);
  command.reset();
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), links());
}

// A store that cannot be read is no "none found": the payload may be
// recorded still, and the host must hear of the failure.
TEST_F(RemoveCommandTest, UnreadableStoreIsAFailure) {
  record("P1");
  auto command = make();
  ASSERT_NO_FATAL_FAILURE(performWhileLocked(*command, "BEGIN EXCLUSIVE"));
  EXPECT_EQ(
      (std::vector<LogLine>{announce("P1"), error("Failed to remove payload P1 from collection " +
                                                  kMarker + ", the store is busy (vask result " +
                                                  std::to_string(VASK_ERR_BUSY) + ")")}),
      log_.lines);
  command->Commit();
  command.reset();
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), links());
}

TEST_F(RemoveCommandTest, NoSessionGivesTheAnnouncementAndOneFailure) {
  ASSERT_TRUE(vasktest::blockStoreFile(support_));
  auto command = make();
  // Perform reports true although nothing was done, so the log is the one sign of the failure.
  EXPECT_TRUE(command->Perform());
  EXPECT_EQ(
      (std::vector<LogLine>{announce("P1"), error("Failed to remove payload P1 from collection " +
                                                  kMarker + ", vask session uninitialized")}),
      log_.lines);
  EXPECT_TRUE(command->Commit());
  EXPECT_EQ(2u, log_.lines.size());
}

}  // namespace
