#include "vask/write_payload_data_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/busy_budget.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/recording_log.h"
#include "support/temp_support_dir.h"
#include "vask/marker_collection.h"

namespace {

using vasktest::LogLine;
using vasktest::Rows;

const std::string kMarker = "bafebafebafebafebafebafebafebaf";
const std::string kMarkerPayload = "{BAFEBAFE-BAFE-BAFE-BAFE-BAFEBAFEBAFE}";

// The text names productName before productFamily, while the constructor takes the family first.
const std::string kAnnounceP1 =
    "Adding Payload P1 productName Name productFamily Family productVersion 1.0 "
    "productSignature Sig to collection " +
    kMarker;

LogLine info(const std::string& text) { return LogLine{4, text}; }
LogLine error(const std::string& text) { return LogLine{3, text}; }
LogLine detail(const std::string& text) { return LogLine{5, text}; }

// The whole log of recording P1 in a marker collection that exists already.
std::vector<LogLine> addedToExistingCollection() {
  // The order follows the steps of Perform. On an empty store the second line is missing, as a
  // created collection is not reported.
  return {detail(kAnnounceP1), info("Collection " + kMarker + " already exists"),
          info("Successfully added payload P1 to collection " + kMarker),
          info("Successfully set payload installState for payload P1")};
}

class WriteCommandTest : public vasktest::PreparedStoreTest {
 protected:
  std::unique_ptr<TeskCommand> make(const std::string& payload = "P1",
                                    const std::string& name = "Name") {
    // All of these are plain strings, so swapped arguments would compile; the order is family,
    // name, payload, version, signature.
    return std::make_unique<TeskVASKWritePayloadDataCommand>(log_, "Family", name, payload, "1.0",
                                                             "Sig");
  }
  // These open the store by path, apart from the command's session, so writes it has not committed
  // stay out of sight.
  vasktest::Rows collections() { return vasktest::collectionsIn(support_.dbPath()); }
  vasktest::Rows payloads() { return vasktest::payloadsIn(support_.dbPath()); }
  vasktest::Rows links() { return vasktest::linksIn(support_.dbPath()); }

  vasktest::RecordingLog log_;
};

TEST(MarkerCollection, IdentifiersAsTheStoreKnowsThem) {
  // The expected values are written out here instead of taken from the header, so a changed
  // constant shows up. The first ID has 31 characters, not 32.
  EXPECT_EQ(kMarker, MarkerCollectionID);
  EXPECT_EQ(31u, std::string(MarkerCollectionID).size());
  EXPECT_EQ(kMarkerPayload, MarkerCollectionPayloadID);
}

TEST_F(WriteCommandTest, NameIsTheClassName) {
  EXPECT_EQ("TeskVASKWritePayloadDataCommand", make()->GetName());
}

TEST_F(WriteCommandTest, EmptyStoreGetsTheMarkerCollectionAndThePayload) {
  auto command = make();
  EXPECT_TRUE(command->Perform());
  EXPECT_EQ((std::vector<LogLine>{detail(kAnnounceP1),
                                  info("Successfully added payload P1 to collection " + kMarker),
                                  info("Successfully set payload installState for payload P1")}),
            log_.lines);
  EXPECT_TRUE(payloads().empty()) << "nothing is committed before Commit";

  EXPECT_TRUE(command->Commit());
  EXPECT_EQ((Rows{{kMarker, kMarkerPayload}}), collections());
  EXPECT_EQ((Rows{{"P1", "Family", "Name", "1.0", "Sig"}}), payloads());
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), links());
  EXPECT_EQ(3u, log_.lines.size()) << "Commit logs nothing";
}

TEST_F(WriteCommandTest, ExistingMarkerCollectionIsReused) {
  // Seeding P0 makes the collection exist with the payload ID that the seeder builds from its
  // name, which differs from kMarkerPayload and so tells reuse from creation.
  vasktest::StoreSeeder().collection(kMarker).payload(kMarker, "P0").state(kMarker, "P0", 2);
  auto command = make();
  command->Perform();
  EXPECT_EQ(addedToExistingCollection(), log_.lines);
  command->Commit();
  // The seeded collection keeps its own collection payload ID.
  EXPECT_EQ((Rows{{kMarker, "{" + kMarker + "}"}}), collections());
  EXPECT_EQ((Rows{{kMarker, "P0", "2"}, {kMarker, "P1", "2"}}), links());
}

TEST_F(WriteCommandTest, PayloadRecordedAsInstalledIsLeftAlone) {
  // State 2 is what makes Perform stop early: it reports the collection and then leaves the stored
  // product values alone, even though a different name is given.
  vasktest::StoreSeeder().collection(kMarker).payload(kMarker, "P1").state(kMarker, "P1", 2);
  {
    auto command = make("P1", "Other name");
    command->Perform();
    EXPECT_EQ((std::vector<LogLine>{
                  detail("Adding Payload P1 productName Other name productFamily Family "
                         "productVersion 1.0 productSignature Sig to collection " +
                         kMarker),
                  info("Collection " + kMarker + " already exists")}),
              log_.lines);
    command->Commit();
  }
  EXPECT_EQ((Rows{{"P1", "family-P1", "name-P1", "version-P1", "sig-P1"}}), payloads());
}

TEST_F(WriteCommandTest, PayloadInAnotherStateIsAddedAgainAndInstalled) {
  vasktest::StoreSeeder().collection(kMarker).payload(kMarker, "P1");  // state 0
  // A link at state 0 does not count as recorded, so the payload is added over the old one: its
  // seeded values are replaced and its state goes from 0 to 2.
  auto command = make();
  command->Perform();
  EXPECT_EQ(addedToExistingCollection(), log_.lines);
  command->Commit();
  EXPECT_EQ((Rows{{"P1", "Family", "Name", "1.0", "Sig"}}), payloads());
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), links());
}

TEST_F(WriteCommandTest, RollbackTakesBackPayloadAndCreatedCollection) {
  auto command = make();
  command->Perform();
  EXPECT_TRUE(command->Rollback());
  EXPECT_EQ(detail("Rolling back Zelora Coexistence operation for payload P1"), log_.lines.back());
  // The rows are read after destruction, since a write that Rollback had missed would be committed
  // by then.
  command.reset();
  EXPECT_TRUE(collections().empty());
  EXPECT_TRUE(payloads().empty());
  EXPECT_TRUE(links().empty());
}

TEST_F(WriteCommandTest, DeletedWithoutCommitOrRollbackKeepsTheRecord) {
  make()->Perform();  // the temporary command is deleted at the end of the line
  EXPECT_EQ((Rows{{kMarker, kMarkerPayload}}), collections());
  EXPECT_EQ((Rows{{kMarker, "P1", "2"}}), links());
}

TEST_F(WriteCommandTest, RefusedInstallStateLeavesTheAddedPayloadForTheClose) {
  // X, installed elsewhere, declares a conflict with P1.
  vasktest::StoreSeeder().collection("other").payload("other", "X", {"P1"}).state("other", "X", 2);
  const Rows before = vasktest::storeSnapshot(support_.dbPath());
  auto command = make();
  command->Perform();
  EXPECT_EQ((std::vector<LogLine>{detail(kAnnounceP1),
                                  info("Successfully added payload P1 to collection " + kMarker),
                                  error("Failed to set payload installState for payload P1")}),
            log_.lines);
  command->Commit();
  EXPECT_EQ(before, vasktest::storeSnapshot(support_.dbPath())) << "Commit committed writes";

  command.reset();  // the close commits what the perform left pending
  EXPECT_EQ((Rows{{kMarker, kMarkerPayload}, {"other", "{other}"}}), collections());
  // P1 was added, which gives its link state 0, and the refused step would have raised it to 2.
  EXPECT_EQ((Rows{{kMarker, "P1", "0"}, {"other", "X", "2"}}), links());
  EXPECT_EQ(3u, log_.lines.size());
}

TEST_F(WriteCommandTest, FailedPayloadAddLeavesTheCreatedCollectionForTheClose) {
  // A trigger can be created just on a table that exists, so the store is seeded first.
  vasktest::StoreSeeder().collection("other");
  {
    vasktest::RawDb db(support_.dbPath());
    // RAISE(ABORT) undoes the failing insert alone and keeps the transaction open, so the
    // collection added before it stays pending.
    ASSERT_EQ(SQLITE_OK, db.exec("CREATE TRIGGER refuse_payloads BEFORE INSERT ON tolm_payload "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto command = make();
  command->Perform();
  EXPECT_EQ((std::vector<LogLine>{detail(kAnnounceP1),
                                  error("Failed to add payload P1 to collection " + kMarker)}),
            log_.lines);
  command->Commit();
  EXPECT_EQ((Rows{{"other", "{other}"}}), collections()) << "Commit committed writes";
  command.reset();
  EXPECT_EQ((Rows{{kMarker, kMarkerPayload}, {"other", "{other}"}}), collections());
  EXPECT_TRUE(payloads().empty());
}

TEST_F(WriteCommandTest, ValueHoldingANulIsRefusedWhole) {
  vasktest::StoreSeeder().collection("other");
  const Rows before = vasktest::storeSnapshot(support_.dbPath());
  // The length counts N, U, L, the NUL and A; a constructor given just the literal would stop
  // after three characters.
  const std::string nul("NUL\0A", 5);
  const std::string nulShown = "NUL\\0A";
  struct Case {
    const char* label;
    std::vector<std::string> values;  // family, name, payload, version, signature
  };
  // Each case moves the NUL to another of the five values, and the label is the field name that
  // the error must give.
  const Case cases[] = {
      {"productFamily", {nul, "Name", "P1", "1.0", "Sig"}},
      {"productName", {"Family", nul, "P1", "1.0", "Sig"}},
      {"payloadID", {"Family", "Name", nul, "1.0", "Sig"}},
      {"productVersion", {"Family", "Name", "P1", nul, "Sig"}},
      {"productSignature", {"Family", "Name", "P1", "1.0", nul}},
  };
  for (const Case& c : cases) {
    log_.lines.clear();
    {
      TeskVASKWritePayloadDataCommand command(log_, c.values[0], c.values[1], c.values[2],
                                              c.values[3], c.values[4]);
      EXPECT_TRUE(command.Perform());
      EXPECT_TRUE(command.Commit());
    }
    // The error escapes the payload when that is the value holding the NUL; in the other four
    // cases it reads P1.
    const std::string payload = c.values[2] == nul ? nulShown : c.values[2];
    ASSERT_EQ(2u, log_.lines.size()) << c.label;
    EXPECT_EQ(error("Failed to add payload " + payload + " to collection " + kMarker + ", " +
                    c.label + " holds a NUL character"),
              log_.lines[1])
        << c.label;
    EXPECT_EQ(before, vasktest::storeSnapshot(support_.dbPath())) << c.label;
  }
}

TEST_F(WriteCommandTest, NoSessionGivesTheAnnouncementAndOneFailure) {
  ASSERT_TRUE(vasktest::blockStoreFile(support_));
  auto command = make();
  // True is returned even here, so a caller learns of the failure from the log.
  EXPECT_TRUE(command->Perform());
  EXPECT_EQ(
      (std::vector<LogLine>{detail(kAnnounceP1), error("Failed to add payload P1 to collection " +
                                                       kMarker + ", vask session uninitialized")}),
      log_.lines);
  EXPECT_TRUE(command->Commit());
  EXPECT_EQ(2u, log_.lines.size());
  EXPECT_TRUE(command->Rollback());
  EXPECT_EQ(detail("Rolling back Zelora Coexistence operation for payload P1"), log_.lines.back());
}

class WriteCommandBusyTest : public WriteCommandTest {
 protected:
  // Runs Perform while another connection holds the lock that `begin` takes,
  // and returns how long Perform took.
  std::chrono::milliseconds performWhileLocked(TeskCommand& command, const char* begin) {
    vasktest::RawDb other(support_.dbPath());
    // EXPECT is used because ASSERT returns without a value, which a function with a result cannot
    // do.
    EXPECT_EQ(SQLITE_OK, other.exec(begin));
    const auto start = std::chrono::steady_clock::now();
    command.Perform();
    const auto took = std::chrono::steady_clock::now() - start;
    other.exec("ROLLBACK");
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  }
};

TEST_F(WriteCommandBusyTest, LockedStoreFailsToAddTheCollection) {
  auto command = make();
  const auto took = performWhileLocked(*command, "BEGIN IMMEDIATE");
  EXPECT_EQ(
      (std::vector<LogLine>{detail(kAnnounceP1), error("Failed to add collection " + kMarker)}),
      log_.lines);
  EXPECT_GE(took.count(), vasktest::kBusyAtLeastMs) << "the busy timeout was not waited out";
}

TEST_F(WriteCommandBusyTest, LockedStoreFailsToAddThePayload) {
  // With the collection in place, the first write is the payload itself, which moves the failure
  // one step on.
  vasktest::StoreSeeder().collection(kMarker);
  auto command = make();
  performWhileLocked(*command, "BEGIN IMMEDIATE");
  EXPECT_EQ(
      (std::vector<LogLine>{detail(kAnnounceP1), info("Collection " + kMarker + " already exists"),
                            error("Failed to add payload P1 to collection " + kMarker)}),
      log_.lines);
  command.reset();
  EXPECT_TRUE(links().empty());
}

// Nothing recorded is a failure the host must hear of: a level-3 line.
TEST_F(WriteCommandBusyTest, UnreadableStoreIsAFailure) {
  auto command = make();
  performWhileLocked(*command, "BEGIN EXCLUSIVE");
  EXPECT_EQ((std::vector<LogLine>{
                detail(kAnnounceP1),
                error("Failed to add payload P1 to collection " + kMarker +
                      ", the store is busy (vask result " + std::to_string(VASK_ERR_BUSY) + ")")}),
            log_.lines);
  command->Commit();
  command.reset();
  EXPECT_TRUE(links().empty());
}

}  // namespace
