/*
 * Checks what the TeskCommand base adds around the Do operations of a derived command. Perform,
 * Rollback and Commit call the matching Do operation, pass its result on and keep the performed
 * flag, which Perform sets and the other two clear. ScriptedCommand supplies results and counts
 * calls, so a test sees both what was forwarded and what the flag became. The remaining tests
 * cover the defaults for uninstall entries and target files, the sequence number and deletion
 * through the base.
 */
#include "vask/tesk_command.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "support/recording_log.h"

namespace {

// A command whose Do operations answer as told and count their calls.
class ScriptedCommand : public TeskCommand {
 public:
  explicit ScriptedCommand(LogAppender& sink) : TeskCommand(sink) {}
  std::string GetName() const override { return "ScriptedCommand"; }
  bool isPerformed() const { return performed; }

  bool performResult = true;
  bool rollbackResult = true;
  bool commitResult = true;
  int performs = 0, rollbacks = 0, commits = 0;

 protected:
  bool DoPerform() override {
    ++performs;
    return performResult;
  }
  bool DoRollback() override {
    ++rollbacks;
    return rollbackResult;
  }
  bool DoCommit() override {
    ++commits;
    return commitResult;
  }
};

// A command that does have an uninstall database entry.
class CommandWithEntry : public ScriptedCommand {
 public:
  using ScriptedCommand::ScriptedCommand;
  using TeskCommand::GetUnistallDBQueryString;
  // Declaring this form hides the base's list form of the same name; the using declaration keeps
  // that one callable on this class.
  bool GetUnistallDBQueryString(std::string& first, std::string& second) override {
    first = "table";
    second = "row";
    return true;
  }
};

class TeskCommandTest : public ::testing::Test {
 protected:
  vasktest::RecordingLog log_;
};

TEST_F(TeskCommandTest, NewCommandIsNotPerformed) {
  ScriptedCommand command(log_);
  EXPECT_FALSE(command.isPerformed());
  EXPECT_EQ(0u, command.GetInstallSequenceNumber());
}

TEST_F(TeskCommandTest, PerformMarksPerformedEvenWhenItFails) {
  ScriptedCommand command(log_);
  command.performResult = false;
  EXPECT_FALSE(command.Perform());
  // The flag records that Perform ran, not that it worked, and a failed Rollback clears it all the
  // same.
  EXPECT_TRUE(command.isPerformed());
  EXPECT_EQ(1, command.performs);
  command.rollbackResult = false;
  EXPECT_FALSE(command.Rollback());
  EXPECT_FALSE(command.isPerformed());
  EXPECT_EQ(1, command.rollbacks);
}

TEST_F(TeskCommandTest, CommitClearsPerformedAndReturnsItsResult) {
  ScriptedCommand command(log_);
  EXPECT_TRUE(command.Perform());
  EXPECT_TRUE(command.Commit());
  EXPECT_FALSE(command.isPerformed());
  command.commitResult = false;
  // Commit runs again although the flag is already clear, and its failure goes straight to the
  // caller.
  EXPECT_FALSE(command.Commit());
  EXPECT_EQ(2, command.commits);
  EXPECT_EQ(0, command.rollbacks);
}

TEST_F(TeskCommandTest, NothingEnforcesTheOrderOfOperations) {
  ScriptedCommand command(log_);
  EXPECT_TRUE(command.Commit());
  EXPECT_TRUE(command.Rollback());
  EXPECT_TRUE(command.Perform());
  EXPECT_TRUE(command.Perform());
  EXPECT_EQ(2, command.performs);
  EXPECT_EQ(1, command.commits);
  EXPECT_EQ(1, command.rollbacks);
}

TEST_F(TeskCommandTest, BaseHasNoUninstallEntry) {
  ScriptedCommand command(log_);
  // Preset values show that a false answer leaves both arguments untouched.
  std::string first = "f", second = "s";
  EXPECT_FALSE(command.GetUnistallDBQueryString(first, second));
  EXPECT_EQ("f", first);
  EXPECT_EQ("s", second);

  std::list<UninstallDBQuery> queries(1);
  queries.front().first = "kept";
  EXPECT_FALSE(command.GetUnistallDBQueryString(queries));
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ("kept", queries.front().first);
}

TEST_F(TeskCommandTest, ListFormAppendsTheEntryOfTheTwoTextForm) {
  CommandWithEntry command(log_);
  std::list<UninstallDBQuery> queries(1);
  EXPECT_TRUE(command.GetUnistallDBQueryString(queries));
  // The list form gets its entry by calling the overridden two-text form and appends it behind the
  // empty one.
  ASSERT_EQ(2u, queries.size());
  EXPECT_EQ("", queries.front().first);
  EXPECT_EQ("table", queries.back().first);
  EXPECT_EQ("row", queries.back().second);
}

TEST_F(TeskCommandTest, BaseHasNoTargetFile) {
  const ScriptedCommand command(log_);
  FileSystemPath path;
  path.path = "/kept";
  EXPECT_FALSE(command.GetTargetFileName(path));
  EXPECT_EQ("/kept", path.path);
}

TEST_F(TeskCommandTest, InstallSequenceNumberIsStored) {
  ScriptedCommand command(log_);
  // 4000000000 is above INT_MAX, 2147483647, so it fits a 32-bit unsigned number but not a signed
  // one.
  command.SetInstallSequenceNumber(4000000000u);
  EXPECT_EQ(4000000000u, command.GetInstallSequenceNumber());
  command.Perform();
  command.SetInstallSequenceNumber(7);
  EXPECT_EQ(7u, command.GetInstallSequenceNumber());
}

TEST_F(TeskCommandTest, HostDeletesThroughTheBase) {
  // Static because member functions of a local class cannot use the automatic variables of the
  // function around it.
  static int destroyed = 0;
  struct Counted : ScriptedCommand {
    using ScriptedCommand::ScriptedCommand;
    ~Counted() override { ++destroyed; }
  };
  TeskCommand* command = new Counted(log_);
  // Reaching ~Counted from a base pointer needs the virtual destructor of TeskCommand.
  delete command;
  EXPECT_EQ(1, destroyed);
}

TEST(UninstallDBQuery, DefaultIsEmptyAndCopiesByValue) {
  UninstallDBQuery query;
  EXPECT_EQ("", query.first);
  EXPECT_EQ("", query.second);
  query.first = "a";
  query.second = "b";
  std::list<UninstallDBQuery> queries;
  queries.push_back(query);
  // Changing the original after push_back must not reach the list, which holds a copy.
  query.first = "changed";
  EXPECT_EQ("a", queries.front().first);
  EXPECT_EQ("b", queries.front().second);
}

}  // namespace
