// What both payload-data commands promise about their store session: a
// commit that fails is logged and leaves nothing behind, and a perform that
// fails (a log sink throwing part-way included) leaves the store as it
// found it, so that deleting the command commits nothing.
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

TEST_F(CoexistenceSessionTest, CommitMeetingAReaderIsLoggedAndRecordsNothing) {
  for (const CommandCase& c : kCommands) {
    const SeededStore store(c);
    ThrowingLog log;
    auto command = c.make(log);
    command->Perform();
    ASSERT_EQ(4, log.lines.back().level) << c.name << ": the perform did not succeed";
    // The sink also throws at the failure line: the rollback happens all the same.
    log.throwAfter = log.lines.size() + 1;
    {
      Reader reader(store.dbPath());
      EXPECT_NO_THROW(EXPECT_TRUE(command->Commit())) << c.name;
    }
    EXPECT_EQ(kCommitFailed, log.lines.back()) << c.name;
    const std::size_t logged = log.lines.size();
    command.reset();
    EXPECT_EQ(logged, log.lines.size()) << c.name << ": the close commits nothing more";
    EXPECT_EQ(store.before, store.rows()) << c.name;
  }
}

TEST_F(CoexistenceSessionTest, CloseMeetingAReaderIsLoggedAndRecordsNothing) {
  for (const CommandCase& c : kCommands) {
    const SeededStore store(c);
    ThrowingLog log;  // throwAfter 0: it never throws
    auto command = c.make(log);
    command->Perform();
    {
      Reader reader(store.dbPath());
      command.reset();  // neither committed nor rolled back
    }
    EXPECT_EQ(kCommitFailed, log.lines.back()) << c.name;
    EXPECT_EQ(store.before, store.rows()) << c.name;
  }
}

TEST_F(CoexistenceSessionTest, SinkThrowingAtAnyLineOfThePerformLeavesTheStoreAsItWas) {
  for (const CommandCase& c : kCommands) {
    std::size_t lines = 0;
    {
      const SeededStore store(c);
      ThrowingLog log;  // throwAfter 0: it never throws
      auto command = c.make(log);
      command->Perform();
      lines = log.lines.size();
      command->Commit();
      ASSERT_NE(store.before, store.rows()) << c.name << " does nothing";
    }
    for (std::size_t at = 1; at <= lines; ++at) {
      const SeededStore store(c);
      ThrowingLog log;
      log.throwAfter = at;
      auto command = c.make(log);
      EXPECT_NO_THROW(EXPECT_TRUE(command->Perform())) << c.name << " line " << at;
      EXPECT_EQ(at, log.lines.size()) << c.name << ": the perform stops at the throw";
      command->Commit();
      command.reset();
      EXPECT_EQ(store.before, store.rows())
          << c.name << ", sink throwing at line " << at << ": " << log.lines.back();
    }
  }
}

}  // namespace
