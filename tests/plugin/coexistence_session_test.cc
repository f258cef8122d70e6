// What both payload-data commands promise about their store session: what a
// perform wrote stays pending until a commit, a rollback or the close; a
// commit that fails is logged, and the close commits what is still pending,
// a log sink throwing part-way included.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/recording_log.h"
#include "support/temp_support_dir.h"
#include "vask/marker_collection.h"
#include "vask/remove_payload_data_command.h"
#include "vask/write_payload_data_command.h"

namespace {

using vasktest::LogLine;
using vasktest::Rows;

// Keeps every line like RecordingLog, then throws once line number
// throwAfter (counted from 1) has been kept; 0 never throws.
class ThrowingLog : public vasktest::RecordingLog {
 public:
  void WriteToLog(LogLevel level, const std::string& text) override {
    RecordingLog::WriteToLog(level, text);
    if (lines.size() == throwAfter) throw std::runtime_error("the host's log is full");
  }
  std::size_t throwAfter = 0;
};

struct CommandCase {
  const char* name;
  void (*seed)();  // a store in which the command has work to do
  std::unique_ptr<TeskCommand> (*make)(LogAppender& log);
};

// An unrelated installed product, so that the store is not empty.
void seedOther() {
  vasktest::StoreSeeder().collection("other").payload("other", "X").state("other", "X", 2);
}

const CommandCase kCommands[] = {
    {"write", [] { seedOther(); },
     [](LogAppender& log) -> std::unique_ptr<TeskCommand> {
       return std::make_unique<TeskVASKWritePayloadDataCommand>(log, "Family", "Name", "P1", "1.0",
                                                                "Sig");
     }},
    {"remove",
     [] {
       seedOther();
       vasktest::StoreSeeder()
           .collection(MarkerCollectionID)
           .payload(MarkerCollectionID, "P1")
           .state(MarkerCollectionID, "P1", 2);
     },
     [](LogAppender& log) -> std::unique_ptr<TeskCommand> {
       return std::make_unique<TeskVASKRemovePayloadDataCommand>(log, "P1");
     }},
};

const LogLine kCommitFailed{
    3,
    "Failed to commit Zelora Coexistence operation for payload P1, the store is busy (vask "
    "result 14)"};

// Another connection in a read transaction: a commit cannot get the store
// until it ends, and gives VASK_ERR_BUSY once the busy timeout has run out.
class Reader {
 public:
  explicit Reader(const std::string& dbPath) : db_(dbPath) {
    EXPECT_EQ(SQLITE_OK, db_.exec("BEGIN; SELECT count(*) FROM tolm_payload;"));
  }
  ~Reader() { db_.exec("ROLLBACK"); }

 private:
  vasktest::RawDb db_;
};

// A fresh store seeded for one case, and its rows before the command runs.
struct SeededStore {
  explicit SeededStore(const CommandCase& c) {
    EXPECT_TRUE(support.prepareStoreFolder()) << support.storeDir();
    c.seed();
    before = rows();
  }
  Rows rows() const { return vasktest::storeSnapshot(support.dbPath()); }
  std::string dbPath() const { return support.dbPath(); }

  vasktest::TempSupportDir support;
  Rows before;
};

class CoexistenceSessionTest : public ::testing::Test {};

// Collections, payloads and links, without their times.
Rows recordIn(const std::string& dbPath) {
  Rows all = vasktest::collectionsIn(dbPath);
  for (const Rows& rows : {vasktest::payloadsIn(dbPath), vasktest::linksIn(dbPath)}) {
    all.push_back({"--"});
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// What a command leaves once performed and committed with nothing in its way.
Rows committedOutcome(const CommandCase& c) {
  const SeededStore store(c);
  vasktest::RecordingLog log;
  auto command = c.make(log);
  command->Perform();
  command->Commit();
  command.reset();
  return recordIn(store.dbPath());
}

TEST_F(CoexistenceSessionTest, CommitMeetingAReaderIsLoggedAndTheCloseSavesTheChanges) {
  for (const CommandCase& c : kCommands) {
    const Rows outcome = committedOutcome(c);
    const SeededStore store(c);
    ASSERT_NE(recordIn(store.dbPath()), outcome) << c.name << " does nothing";
    ThrowingLog log;
    auto command = c.make(log);
    command->Perform();
    ASSERT_EQ(4, log.lines.back().level) << c.name << ": the perform did not succeed";
    // The sink also throws at the failure line: nothing else changes.
    log.throwAfter = log.lines.size() + 1;
    {
      Reader reader(store.dbPath());
      EXPECT_NO_THROW(EXPECT_TRUE(command->Commit())) << c.name;
    }
    // (The failed commit keeps its lock: the store cannot be read until the close.)
    EXPECT_EQ(kCommitFailed, log.lines.back()) << c.name;
    const std::size_t logged = log.lines.size();
    command.reset();  // the reader is gone: the close commits what is pending
    ASSERT_EQ(logged + 1, log.lines.size()) << c.name;
    EXPECT_EQ(LogLine({4,
                       "Committed Zelora Coexistence operation for payload P1 as the "
                       "command was deleted"}),
              log.lines.back())
        << c.name;
    EXPECT_EQ(outcome, recordIn(store.dbPath())) << c.name;
  }
}

TEST_F(CoexistenceSessionTest, CommitAndCloseBothMeetingAReaderAreLoggedAndRecordNothing) {
  for (const CommandCase& c : kCommands) {
    const SeededStore store(c);
    ThrowingLog log;
    auto command = c.make(log);
    command->Perform();
    const std::size_t performed = log.lines.size();
    {
      Reader reader(store.dbPath());
      command->Commit();
      command.reset();
    }
    ASSERT_EQ(performed + 2, log.lines.size()) << c.name;
    EXPECT_EQ(kCommitFailed, log.lines[performed]) << c.name;
    EXPECT_EQ(kCommitFailed, log.lines[performed + 1]) << c.name;
    EXPECT_EQ(store.before, store.rows()) << c.name;
  }
}

TEST_F(CoexistenceSessionTest, CloseMeetingAReaderIsLoggedAndRecordsNothing) {
  for (const CommandCase& c : kCommands) {
    const SeededStore store(c);
    ThrowingLog log;  // throwAfter 0: it never throws
    auto command = c.make(log);
    command->Perform();
    const std::size_t performed = log.lines.size();
    {
      Reader reader(store.dbPath());
      command.reset();  // neither committed nor rolled back
    }
    ASSERT_EQ(performed + 1, log.lines.size()) << c.name;
    EXPECT_EQ(kCommitFailed, log.lines.back()) << c.name;
    EXPECT_EQ(store.before, store.rows()) << c.name;
  }
}

// What the store holds once a command whose sink threw at a line has been
// committed and deleted: what the steps before that line wrote.
struct CutCase {
  const char* command;
  std::size_t throwAt;
  Rows links;  // (collectionID, payloadID, installState), sorted
  Rows collections;
};

const CutCase kCuts[] = {
    // The write: announcement, added, state set.
    {"write", 1, {{"other", "X", "2"}}, {{"other", "{other}"}}},
    {"write",
     2,
     {{MarkerCollectionID, "P1", "0"}, {"other", "X", "2"}},
     {{MarkerCollectionID, MarkerCollectionPayloadID}, {"other", "{other}"}}},
    {"write",
     3,
     {{MarkerCollectionID, "P1", "2"}, {"other", "X", "2"}},
     {{MarkerCollectionID, MarkerCollectionPayloadID}, {"other", "{other}"}}},
    // The remove: announcement, proceeding, removed, found none, collection removed.
    {"remove",
     1,
     {{MarkerCollectionID, "P1", "2"}, {"other", "X", "2"}},
     {{MarkerCollectionID, "{" + std::string(MarkerCollectionID) + "}"}, {"other", "{other}"}}},
    {"remove",
     2,
     {{MarkerCollectionID, "P1", "2"}, {"other", "X", "2"}},
     {{MarkerCollectionID, "{" + std::string(MarkerCollectionID) + "}"}, {"other", "{other}"}}},
    {"remove",
     3,
     {{"other", "X", "2"}},
     {{MarkerCollectionID, "{" + std::string(MarkerCollectionID) + "}"}, {"other", "{other}"}}},
    {"remove",
     4,
     {{"other", "X", "2"}},
     {{MarkerCollectionID, "{" + std::string(MarkerCollectionID) + "}"}, {"other", "{other}"}}},
    {"remove", 5, {{"other", "X", "2"}}, {{"other", "{other}"}}},
};

TEST_F(CoexistenceSessionTest, SinkThrowingAtAnyLineOfThePerformKeepsWhatWasWrittenBefore) {
  for (const CommandCase& c : kCommands) {
    std::size_t lines = 0;
    {
      const SeededStore store(c);
      ThrowingLog log;  // throwAfter 0: it never throws
      c.make(log)->Perform();
      lines = log.lines.size();
    }
    std::size_t checked = 0;
    for (const CutCase& cut : kCuts) {
      if (std::string(cut.command) != c.name) continue;
      ++checked;
      const SeededStore store(c);
      ThrowingLog log;
      log.throwAfter = cut.throwAt;
      auto command = c.make(log);
      EXPECT_NO_THROW(EXPECT_TRUE(command->Perform())) << c.name << " line " << cut.throwAt;
      EXPECT_EQ(cut.throwAt, log.lines.size()) << c.name << ": the perform stops at the throw";
      command->Commit();
      command.reset();
      EXPECT_EQ(cut.links, vasktest::linksIn(store.dbPath()))
          << c.name << ", sink throwing at line " << cut.throwAt << ": " << log.lines.back();
      EXPECT_EQ(cut.collections, vasktest::collectionsIn(store.dbPath()))
          << c.name << ", sink throwing at line " << cut.throwAt;
    }
    EXPECT_EQ(lines, checked) << c.name << ": a line without its case";
  }
}

}  // namespace
