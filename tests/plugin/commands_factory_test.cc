/*
 * Drives the plugin's command factory through its entry point and checks what it returns and what
 * it leaves in the caller's list: 0 with a new command at the end, 19 for an index past the table,
 * 20 for a wrong argument count. The fixture holds the log, the properties and the list that the
 * calls share, and deletes what the factory appended. Making a command opens the store but does no
 * work yet, so tests call Perform for log lines, and Commit before rows are read back. The last
 * two tests load the library with dlopen instead, to check the symbol's name and what unloading
 * leaves behind.
 */
#include "vask/commands_factory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/recording_log.h"
#include "support/temp_support_dir.h"

namespace {

using Args = std::vector<TeskCmdDataType>;
using vasktest::Rows;

Args argsOf(std::initializer_list<const char*> texts) {
  Args args;
  for (const char* text : texts) args.emplace_back(std::string(text));
  return args;
}

// Any failure of stat counts as absent, not just a missing entry.
bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A command the test owns, standing for what the host's list held before.
class Placeholder : public TeskCommand {
 public:
  using TeskCommand::TeskCommand;
  std::string GetName() const override { return "Placeholder"; }

 protected:
  bool DoPerform() override { return true; }
  bool DoRollback() override { return true; }
  bool DoCommit() override { return true; }
};

class FactoryTest : public vasktest::StoreTest {
 protected:
  // The factory hands ownership to the list's holder, so its commands are deleted here;
  // placeholder_ is a member and must be skipped. This body runs before the members are destroyed,
  // so log_ is still there for a command that logs while it closes its session.
  ~FactoryTest() override {
    for (TeskCommand* command : commands_) {
      if (command != &placeholder_) delete command;
    }
  }
  int get(unsigned int index, const Args& args) {
    return GetCommandObject(index, args, log_, properties_, commands_);
  }

  // The order of these members matters: placeholder_ is built from log_, and commands_ takes the
  // address of placeholder_.
  vasktest::RecordingLog log_;
  TeskProperty properties_;
  Placeholder placeholder_{log_};
  std::vector<TeskCommand*> commands_{&placeholder_};
};

// Fixes the index each command is asked for by in the tests below: 0 writes, 1 removes.
TEST_F(FactoryTest, TableHoldsTheTwoFactoryFunctions) {
  EXPECT_EQ(&TeskCommandsFactory::CoexistenceProducts, TeskCommandsFactory::gTeskCmdObjFns[0]);
  EXPECT_EQ(&TeskCommandsFactory::RemoveCoexistenceProducts,
            TeskCommandsFactory::gTeskCmdObjFns[1]);
}

TEST_F(FactoryTest, IndexPastTheTableIsRefused) {
  // 2 is the first index past the two entries; UINT_MAX would turn into -1 if the index were ever
  // handled as a signed int.
  for (unsigned int index : {2u, 3u, 1000u, UINT_MAX}) {
    // Five texts would suit index 0 and one would suit index 1, so the refusal comes from the
    // index and not from the count.
    EXPECT_EQ(19, get(index, argsOf({"a", "b", "c", "d", "e"}))) << index;
    EXPECT_EQ(19,
              TeskCommandsFactory::GetCommand(index, argsOf({"p"}), log_, properties_, commands_))
        << index;
  }
  EXPECT_EQ(std::vector<TeskCommand*>{&placeholder_}, commands_);
  EXPECT_FALSE(exists(support_.root())) << "no session may be opened";
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(FactoryTest, WrongArgumentCountCreatesNothing) {
  struct Case {
    const char* name;
    unsigned int index;
    Args args;
  };
  // The counts lie on both sides of the accepted ones: 4 and 6 around five for the write, 0 and 2
  // around one for the remove.
  const Case cases[] = {
      {"write with 4", 0, argsOf({"a", "b", "c", "d"})},
      {"write with 6", 0, argsOf({"a", "b", "c", "d", "e", "f"})},
      {"write with none", 0, Args()},
      {"remove with none", 1, Args()},
      {"remove with 2", 1, argsOf({"p", "q"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(20, get(c.index, c.args)) << c.name;
    EXPECT_EQ(std::vector<TeskCommand*>{&placeholder_}, commands_) << c.name;
  }
  EXPECT_FALSE(exists(support_.root())) << "no session may be opened";
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(FactoryTest, WriteCommandTakesTheValuesInPositionOrder) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  // The five values differ, so a swapped position shows in the row read back, where the third
  // argument, P1, comes first. The literal's double backslash is a single one in the value.
  ASSERT_EQ(0, get(0, argsOf({"Family", "en,Name\\, long,de,Name", "P1", "1.0", "Sig"})));
  ASSERT_EQ(2u, commands_.size());
  EXPECT_EQ(&placeholder_, commands_[0]);
  TeskCommand* command = commands_[1];
  EXPECT_EQ("TeskVASKWritePayloadDataCommand", command->GetName());
  EXPECT_TRUE(exists(support_.dbPath())) << "the store is opened when the command is made";
  EXPECT_TRUE(log_.lines.empty());

  command->Perform();
  // What Perform wrote stays pending until this, and payloadsIn reads the store by its path,
  // outside the command's session.
  command->Commit();
  // Key/value literals in a value are taken whole, commas and escapes included.
  EXPECT_EQ((Rows{{"P1", "Family", "en,Name\\, long,de,Name", "1.0", "Sig"}}),
            vasktest::payloadsIn(support_.dbPath()));
}

TEST_F(FactoryTest, RemoveCommandTakesThePayload) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_EQ(0, get(1, argsOf({"P9"})));
  ASSERT_EQ(2u, commands_.size());
  EXPECT_EQ("TeskVASKRemovePayloadDataCommand", commands_[1]->GetName());
  commands_[1]->Perform();
  // The first line is the announcement, written before the removal, so the payload's name can be
  // checked although the store holds no P9.
  EXPECT_EQ("Removing Payload P9 from collection bafebafebafebafebafebafebafebaf",
            log_.lines.at(0).text);
}

// An empty text still counts as an argument: five of them make a write and one makes a remove,
// which with the placeholder gives three entries.
TEST_F(FactoryTest, EmptyTextsArePassedOn) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_EQ(0, get(0, argsOf({"", "", "", "", ""})));
  ASSERT_EQ(0, get(1, argsOf({""})));
  EXPECT_EQ(3u, commands_.size());
}

TEST_F(FactoryTest, CommandsAreAppendedInCallOrder) {
  ASSERT_TRUE(support_.prepareStoreFolder());
  ASSERT_EQ(0, get(1, argsOf({"P1"})));
  ASSERT_EQ(0, get(0, argsOf({"F", "N", "P2", "V", "S"})));
  ASSERT_EQ(0, get(1, argsOf({"P3"})));
  ASSERT_EQ(4u, commands_.size());
  EXPECT_EQ(&placeholder_, commands_[0]);
  EXPECT_EQ("TeskVASKRemovePayloadDataCommand", commands_[1]->GetName());
  EXPECT_EQ("TeskVASKWritePayloadDataCommand", commands_[2]->GetName());
  EXPECT_EQ("TeskVASKRemovePayloadDataCommand", commands_[3]->GetName());
  commands_[3]->Perform();
  EXPECT_EQ("Removing Payload P3 from collection bafebafebafebafebafebafebafebaf",
            log_.lines.at(0).text);
}

// The failed open shows up only when the command is performed: a second log line, at level 3,
// follows the announcement.
TEST_F(FactoryTest, StoreThatCannotBeOpenedDoesNotFailTheFactory) {
  ASSERT_TRUE(vasktest::blockStoreFile(support_));
  EXPECT_EQ(0, get(0, argsOf({"F", "N", "P", "V", "S"})));
  EXPECT_EQ(0, get(1, argsOf({"P"})));
  ASSERT_EQ(3u, commands_.size());
  commands_[1]->Perform();
  ASSERT_EQ(2u, log_.lines.size());
  EXPECT_EQ(3, log_.lines[1].level);
}

TEST(GetCommandObjectExport, HostFindsItByItsPlainName) {
  void* library = dlopen(VASK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  // The lookup succeeds only if the function is exported without C++ name mangling.
  void* symbol = dlsym(library, "GetCommandObject");
  ASSERT_NE(nullptr, symbol) << dlerror();
  GetCommandObjectFn entry = nullptr;
  // The bytes are copied because dlsym gives an object pointer, which C++ does not promise can be
  // cast to a function pointer.
  std::memcpy(&entry, &symbol, sizeof entry);
  vasktest::RecordingLog log;
  TeskProperty properties;
  std::vector<TeskCommand*> commands;
  // Both calls are ones the factory refuses, so no command is made and no store is opened outside
  // the fixture's scratch folder. The first also shows that the index is judged before the count.
  EXPECT_EQ(19, entry(2, Args(), log, properties, commands));
  EXPECT_EQ(20, entry(0, Args(), log, properties, commands));
  EXPECT_TRUE(commands.empty());
  dlclose(library);
}

// A host that is done with the library unloads it and goes on with SQLite
// of its own: what the super-user's open registered with SQLite (a file
// system, the default one's calls replaced) must not point into code that
// is gone. In a child, so that what this program registered itself does
// not stand in.
TEST_F(FactoryTest, AHostThatUnloadsTheLibraryKeepsAWorkingSqlite) {
  VASK_REQUIRE_ROOT("only the super-user's open registers with SQLite");
  const std::string own = support_.path() + "/host.db";
  // Each step that can fail returns its own number, 10 to 17, so the status the parent sees names
  // the step.
  const int status = vasktest::runInChild([&own] {
    void* library = dlopen(VASK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 10;
    void* symbol = dlsym(library, "GetCommandObject");
    if (symbol == nullptr) return 11;
    GetCommandObjectFn entry = nullptr;
    std::memcpy(&entry, &symbol, sizeof entry);
    {
      vasktest::RecordingLog log;
      TeskProperty properties;
      std::vector<TeskCommand*> commands;
      if (entry(0, argsOf({"F", "N", "P", "V", "S"}), log, properties, commands) != 0 ||
          commands.size() != 1) {
        return 12;
      }
      const bool done = commands[0]->Perform() && commands[0]->Commit();
      // The command's destructor is library code, so it must run before dlclose; it runs before
      // done is looked at, so a failed perform is cleaned up too.
      delete commands[0];
      if (!done) return 13;
    }
    if (dlclose(library) != 0) return 14;
    int named = 0;
    // Reading the names touches each registered structure: one left inside the unloaded library
    // would crash the child here.
    for (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs != nullptr; vfs = vfs->pNext) {
      if (vfs->zName != nullptr && vfs->zName[0] != '\0') ++named;
    }
    if (named == 0) return 15;
    // Creating and writing a file goes through the default file system's calls, so a replaced call
    // that still pointed into the library would be hit here.
    vasktest::RawDb db(own);
    if (!db.ok() || db.exec("CREATE TABLE t(v); INSERT INTO t VALUES ('kept')") != SQLITE_OK) {
      return 16;
    }
    return db.scalar("SELECT v FROM t") == "kept" ? 0 : 17;
  });
  EXPECT_EQ(0, status) << "-1: the child died (a signal)";
  ASSERT_EQ(1u, vasktest::linksIn(support_.dbPath()).size()) << "the command did its work";
}

}  // namespace
