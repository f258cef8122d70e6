// The administrator's commands of the vask program, run as processes
// against prepared stores: backup and its generations, restore, check, and
// the holder of a busy store.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/folder_names.h"
#include "support/marker_store.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/schema_facts.h"
#include "support/temp_support_dir.h"
#include "tools/vask_process.h"
#include "vask/vask.h"

namespace {

using nlohmann::json;
using vasktest::parsed;
using vasktest::ProgramRun;
using vasktest::runVask;
using vasktest::writeFile;

using vasktest::kVask;
// Built from the build folder's path, so the file may be absent when only part of the project was
// built: the tests that run it look for an executable there first.
const std::string kVaskHost = VASK_BINARY_DIR "/tools/vask-host";

// Puts the exit status and both streams into one text, so that a failed expectation shows all the
// program said, whichever stream carried the reason.
std::string describe(const ProgramRun& run) {
  return "[exit " + std::to_string(run.status) + "]\n[stdout]\n" + run.out + "[stderr]\n" + run.err;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Uses lstat, so a symbolic link is described itself and not what it points to. When the path
// cannot be read the failure is nonfatal and the fields stay zero, which reads as uid 0 and gid 0:
// an ownership check that passes after such a failure proves nothing.
struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
  return info;
}

using vasktest::TempSupportDir;

// C1 holds A and B, both installed; every payload is linked, so the
// record keeps all its rules.
// For an ordinary user the store folder must exist already; root's first
// open makes it.
void seed(const TempSupportDir& dir) {
  ASSERT_TRUE(dir.prepareStoreFolder()) << dir.storeDir();
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskAddCollection(s, "C1", "C1-main"));
  ASSERT_VASK_OK(vaskAddPayload(s, "C1", "A", "fam", "Alpha", "1", "sig-a", nullptr, nullptr));
  ASSERT_VASK_OK(vaskAddPayload(s, "C1", "B", "fam", "Beta", "2", "sig-b", nullptr, nullptr));
  ASSERT_VASK_OK(vaskSetInstallState(s, "C1", "A", VASK_STATE_INSTALLED));
  ASSERT_VASK_OK(vaskSetInstallState(s, "C1", "B", VASK_STATE_INSTALLED));
  // No commit is called before this: the close ends the session's pending work, and the tests then
  // find these rows in the file and run other processes against it. A session left open here with
  // its changes pending would keep the store busy for them.
  ASSERT_VASK_OK(vaskCloseSession(s));
}

// The seeded store backed up, then changed: the store has the collection
// "Later", the backup has not.
void seedBackupAndChange(const TempSupportDir& dir) {
  VASK_REQUIRE_ROOT("restores, which only the super-user may do");
  seed(dir);
  // A fatal assertion or a skip inside seed returns from seed alone. Without this look the helper
  // would go on and back up a store that was not seeded.
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  // The backup falls between the seeding and the change, which gives the restore tests their
  // measure: a store holding only "C1" was restored, one holding "C1" and "Later" is untouched.
  // Moving the backup below the next session would make the two states alike.
  ASSERT_VASK_OK(vaskBackup());
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskAddCollection(s, "Later", "Later-main"));
  ASSERT_VASK_OK(vaskCloseSession(s));
}

// Reads the identifiers straight from the table, without the library, so that the answer does not
// depend on the code under test. The second argument asks for a read-only open, unlike
// soundCollections, which must be able to roll a journal back. NULL identifiers are left out.
std::set<std::string> collectionsIn(const std::string& path) {
  vasktest::RawDb db(path, true);
  std::set<std::string> out;
  for (const auto& id : db.column("SELECT collectionID FROM tolm_collection")) {
    if (id) out.insert(*id);
  }
  return out;
}

// Lists the stores that a restore replaced and kept, as full paths. The order is whatever readdir
// gives, so callers sort the names or expect a single one. A store folder that is not there counts
// as holding none.
std::vector<std::string> keptFiles(const TempSupportDir& dir) {
  std::vector<std::string> out;
  DIR* folder = opendir(dir.storeDir().c_str());
  if (folder == nullptr) return out;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    // Searching backwards from position 0 can match at the start only, so this is a prefix test: a
    // name that has the text further in, such as a hidden pending file, is not taken.
    if (name.rfind("vask.db.replaced-", 0) == 0) out.push_back(dir.storeDir() + "/" + name);
  }
  closedir(folder);
  return out;
}

// The file's bytes with the root page of tolm_payload overwritten: SQLite
// still opens them, integrity_check fails.
std::string damaged(const std::string& path) {
  // Both numbers are read in a scope of their own, so that the connection is closed before the
  // file's bytes are taken and before a caller writes the damaged bytes over the same path.
  std::string rootPage;
  std::string pageSize;
  {
    vasktest::RawDb db(path, true);
    rootPage = db.scalar("SELECT rootpage FROM sqlite_master WHERE name = 'tolm_payload'");
    pageSize = db.scalar("PRAGMA page_size");
  }
  std::string bytes = vasktest::readFileBytes(path);
  const std::size_t size = std::stoul(pageSize);
  // SQLite counts pages from 1, so root page 3 with pages of 4096 bytes starts at (3 - 1) * 4096 =
  // 8192. Page 1, with the file's header and the root of sqlite_master, cannot be the root of this
  // table and so stays whole, which is why the file still opens.
  const std::size_t offset = (std::stoul(rootPage) - 1) * size;
  EXPECT_LE(offset + size, bytes.size());
  // When the page would reach past the end, the expectation above has failed and the bytes go back
  // unchanged, since replacing at an offset beyond the string's size would throw.
  if (offset + size <= bytes.size()) bytes.replace(offset, size, size, '\xff');
  return bytes;
}

// Derives from StoreTest and not from PreparedStoreTest, so a test starts with no store folder at
// all. Some tests rely on that, as they check that a refused command made nothing; the others have
// the folder made through seed or prepare it themselves.
class VaskAdminTest : public vasktest::StoreTest {
 protected:
  // A skip in SetUp keeps GoogleTest from running the test's body, so no test needs to look for
  // the program again.
  void SetUp() override {
    if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << kVask;
  }
};

// Runs a step that may fail fatally or skip, and leaves the test when it did, because an assertion
// inside a helper or lambda returns only from that function. The do-while makes it one statement,
// also under an if. It returns no value and calls HasFatalFailure unqualified, so it fits only
// void members of a test class; free helpers such as seedBackupAndChange spell the look out.
// Inside a loop it ends the whole test, not one turn.
#define STEP_OR_RETURN(step)                      \
  do {                                            \
    step;                                         \
    if (HasFatalFailure() || IsSkipped()) return; \
  } while (0)

// ---- backup and its generations ---------------------------------------------

std::string generationsDir(const TempSupportDir& dir) { return dir.storeDir() + "/generations"; }

// Opens and closes a session of its own, so the collection is in the file and the store is free
// when a program is started next. The joined "-main" string is a temporary that lives until the
// call has returned.
void addCollection(const char* id) {
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskAddCollection(s, id, (std::string(id) + "-main").c_str()));
  ASSERT_VASK_OK(vaskCloseSession(s));
}

// The path of the generation vask backup just kept.
std::string backedUp(const std::vector<std::string>& args = {"backup", "--json"}) {
  // The answer is read as JSON, so a caller that passes its own arguments has to keep --json among
  // them.
  const ProgramRun run = runVask(args);
  EXPECT_EQ(0, run.status) << describe(run);
  // The function returns a string, so it cannot use fatal assertions, which need a void function.
  // An empty path tells the caller to stop, and also keeps the JSON look-up from throwing on an
  // answer without a generation.
  if (run.status != 0) return "";
  return parsed(run).at("generation").at("path");
}

// Adds a collection before each of five backups, so that their contents differ, and keeps three:
// after G5 the generations of G3, G4 and G5 are left. Then it looks at the owner and mode of the
// folder and files, and at the listing as the caller and as an ordinary user.
TEST_F(VaskAdminTest, BackupKeepsTheNewestCheckedGenerationsWhereOnlyRootMayChangeThem) {
  VASK_REQUIRE_ROOT("keeps generations in the store folder, which is the super-user's");
  STEP_OR_RETURN(seed(support_));
  std::vector<std::string> kept;
  for (const char* id : {"G1", "G2", "G3", "G4", "G5"}) {
    STEP_OR_RETURN(addCollection(id));
    const std::string path = backedUp({"backup", "--keep", "3", "--json"});
    ASSERT_FALSE(path.empty());
    // Compared inside EXPECT_TRUE, so that a mismatch prints the short message and not the bytes
    // of two databases. The look comes right after each backup, because the next one replaces the
    // backup file.
    EXPECT_TRUE(vasktest::readFileBytes(path) == vasktest::readFileBytes(support_.backupPath()))
        << path << " is not the backup it was made from";
    kept.push_back(path.substr(path.rfind('/') + 1));
  }
  // The last three, and nothing else: no temporary file is left.
  const std::vector<std::string> newest(kept.end() - 3, kept.end());
  // The lists are compared in order and whole: an extra entry, such as a temporary file, fails the
  // test just as a missing generation does, and so do names that do not come in the order in which
  // the generations were made.
  EXPECT_EQ(std::vector<std::string>(newest.begin(), newest.end()),
            vasktest::namesIn(generationsDir(support_)));
  const struct stat folder = statOf(generationsDir(support_));
  EXPECT_EQ(0u, folder.st_uid);
  EXPECT_EQ(0u, folder.st_gid);
  // The mask drops the file type from st_mode and keeps the permission bits with set-user-ID,
  // set-group-ID and sticky, so an unexpected special bit fails too.
  EXPECT_EQ(0755u, folder.st_mode & 07777);
  for (const std::string& name : newest) {
    const struct stat file = statOf(generationsDir(support_) + "/" + name);
    EXPECT_EQ(0u, file.st_uid) << name;
    EXPECT_EQ(80u, file.st_gid) << name;
    EXPECT_EQ(0644u, file.st_mode & 07777) << name;
    // A single link means that the generation shares its file with no other name. Were it a hard
    // link to the backup, a write to one would change the other.
    EXPECT_EQ(1u, file.st_nlink) << name;
  }

  // Listed newest first, numbered as restore --from takes them; any user
  // may read them.
  for (const vasktest::RunAs as : {vasktest::RunAs::kCaller, vasktest::RunAs::kNobody}) {
    const ProgramRun run = runVask({"backups", "--json"}, kVask, as);
    ASSERT_EQ(0, run.status) << describe(run);
    const json listed = parsed(run).at("generations");
    ASSERT_EQ(3u, listed.size()) << listed;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(i + 1, listed[i].at("number"));
      // The listing runs from newest to oldest while this vector runs from oldest to newest, so
      // entry 0, numbered 1, is compared with newest[2], the generation made after G5, and entry 2
      // with the one made after G3.
      EXPECT_EQ(newest[2 - i], listed[i].at("name"));
      EXPECT_EQ(true, listed[i].at("sound"));
      // Stays 2 in each generation, for A and B of the seed: a collection added later brings the
      // identifier of its own payload, but no payload row.
      EXPECT_EQ(2, listed[i].at("payloads"));
    }
  }
  const ProgramRun text = runVask({"backups"});
  EXPECT_TRUE(contains(text.out, "1  ")) << text.out;
  EXPECT_TRUE(contains(text.out, "sound  " + newest[2])) << text.out;
}

// Takes two generations, the older without "Second" and the newer with it, then damages first the
// store and then the newer one. The contents after a restore thus tell which generation it came
// from.
TEST_F(VaskAdminTest, ADamagedStoreReplacesNoBackupAndRestoreTakesTheNewestSoundGeneration) {
  VASK_REQUIRE_ROOT("keeps generations and restores");
  STEP_OR_RETURN(seed(support_));
  const std::string older = backedUp();
  STEP_OR_RETURN(addCollection("Second"));
  const std::string newer = backedUp();
  ASSERT_FALSE(older.empty() || newer.empty());
  // The backup's bytes and the generations' names are noted while all is sound, to show later that
  // a backup refused over a damaged store left both alone.
  const std::string backup = vasktest::readFileBytes(support_.backupPath());
  const std::vector<std::string> before = vasktest::namesIn(generationsDir(support_));

  // The bad night: the store's pages are damaged, then the backup runs.
  ASSERT_TRUE(writeFile(support_.dbPath(), damaged(support_.dbPath())));
  ProgramRun run = runVask({"backup"});
  EXPECT_EQ(12, run.status) << describe(run);
  EXPECT_TRUE(contains(run.err, "the store's database file " + support_.dbPath() + " is damaged: "))
      << run.err;
  EXPECT_TRUE(contains(run.err,
                       "; `vask restore`, run as root, puts back the newest sound "
                       "generation " +
                           newer + " (made "))
      << run.err;
  EXPECT_TRUE(contains(run.err,
                       "; the previous backup and the kept generations are left as they "
                       "were (VASK_ERR_IO)"))
      << run.err;
  EXPECT_TRUE(backup == vasktest::readFileBytes(support_.backupPath())) << "the backup changed";
  EXPECT_EQ(before, vasktest::namesIn(generationsDir(support_)));
  run = runVask({"backup", "--json"});
  EXPECT_EQ(12, run.status);
  // The exit status and the error's code are separate numbers: the process ends with 12 while the
  // JSON carries code 4. A change to one need not show in the other, so both are held fast.
  EXPECT_EQ(4, parsed(run).at("error").at("code"));

  // The newest generation rotted as well: listed so, and passed over.
  ASSERT_TRUE(writeFile(newer, damaged(newer)));
  run = runVask({"backups", "--json"});
  ASSERT_EQ(0, run.status) << describe(run);
  const json listed = parsed(run).at("generations");
  ASSERT_EQ(2u, listed.size());
  // Entry 0 is the newest generation, just damaged. It stays in the listing with a problem in
  // words and a null payload count in place of a number, and the command itself still ends with 0.
  EXPECT_EQ(false, listed[0].at("sound"));
  EXPECT_TRUE(listed[0].at("payloads").is_null());
  EXPECT_TRUE(contains(listed[0].at("problem"), "damaged")) << listed[0];
  EXPECT_EQ(true, listed[1].at("sound"));

  // No --force is given: the store is damaged, and only a sound one needs it before it is
  // replaced.
  run = runVask({"restore", "--json"});
  ASSERT_EQ(0, run.status) << describe(run);
  json restored = parsed(run);
  EXPECT_EQ("generation 2 (" + older.substr(older.rfind('/') + 1) + ")", restored.at("from"));
  ASSERT_EQ(1u, restored.at("passedOver").size());
  EXPECT_TRUE(contains(restored.at("passedOver")[0], "generation 1")) << restored;
  // "Second" was in the newer generation only, so its absence shows that the older one was put
  // back, not merely that the answer names it.
  EXPECT_EQ((std::set<std::string>{"C1"}), collectionsIn(support_.dbPath()));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The store is sound again here. The two cases without --force still end with 10 and not with
  // 11, the status for a sound store that is left alone, so what to restore from is judged before
  // the store's own state. A number picks a generation, a path picks a file.
  const Case cases[] = {
      {"a damaged generation", {"restore", "--force", "--from", "1"}, 10, "generation 1 ("},
      {"no such generation",
       {"restore", "--from", "9"},
       10,
       "there is no generation 9 (vask backups lists 2)"},
      {"no such file", {"restore", "--from", support_.path() + "/none"}, 10, "cannot be opened"},
  };
  for (const Case& c : cases) {
    run = runVask(c.args);
    EXPECT_EQ(c.status, run.status) << c.name << "\n" << describe(run);
    EXPECT_TRUE(contains(run.err, c.err)) << c.name << "\n" << run.err;
  }
  // None of the refused restores may have touched the store, which holds what the restore before
  // them put there.
  EXPECT_EQ((std::set<std::string>{"C1"}), collectionsIn(support_.dbPath()));

  // An installer's own backup, written after every generation, is the
  // newest state kept: a plain restore takes it.
  STEP_OR_RETURN(addCollection("Installer"));
  ASSERT_VASK_OK(vaskBackup());
  STEP_OR_RETURN(addCollection("AfterTheBackup"));
  // Puts both timestamps of the backup a minute ahead. The generations above may have been made
  // within the same second, and the choice between them and the backup must not hang on the
  // clock's resolution.
  const struct timespec later[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, support_.backupPath().c_str(), later, 0));
  run = runVask({"restore", "--force", "--json"});
  ASSERT_EQ(0, run.status) << describe(run);
  EXPECT_EQ("the backup", parsed(run).at("from"));
  // "Installer" came before the backup and "AfterTheBackup" after it, so this pair of names fits
  // the backup's state alone. "Second" is missing because the restore from the older generation
  // had already dropped it.
  EXPECT_EQ((std::set<std::string>{"C1", "Installer"}), collectionsIn(support_.dbPath()));
}

TEST_F(VaskAdminTest, RestoreFromAPathTakesOnlyWhatTheSchemaVersionsMake) {
  VASK_REQUIRE_ROOT("restores");
  STEP_OR_RETURN(seed(support_));
  const std::string generation = backedUp();
  ASSERT_FALSE(generation.empty());
  STEP_OR_RETURN(addCollection("Later"));
  // A faithful copy of a generation, kept outside the store and backup folders. It is restored at
  // the end to show that a file at a free path is accepted when its contents are.
  const std::string plain = support_.path() + "/copy.db";
  ASSERT_TRUE(writeFile(plain, vasktest::readFileBytes(generation)));
  // A trigger, and an index under the look-up indexes' prefix that makes
  // every add of an SEC- payload fail.
  const struct {
    const char* object;
    const char* sql;
  } plants[] = {
      {"trigger planted",
       "CREATE TRIGGER planted AFTER INSERT ON tolm_payload BEGIN DELETE FROM tolm_collection; "
       "END;"},
      {"index vask_lookup_block_sec",
       "CREATE INDEX vask_lookup_block_sec ON tolm_payload(CASE WHEN payloadID LIKE 'SEC-%' THEN "
       "json('no') END);"},
  };
  ProgramRun run;
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.object);
    const std::string planted = support_.path() + "/planted.db";
    // The planted file is written anew from the generation in each turn. Otherwise the second turn
    // would still hold the trigger of the first and could be refused for the wrong object.
    ASSERT_TRUE(writeFile(planted, vasktest::readFileBytes(generation)));
    {
      // The connection closes with this scope, so the planted object is in the file and no lock is
      // left when the program opens it.
      vasktest::RawDb db(planted);
      ASSERT_EQ(SQLITE_OK, db.exec(plant.sql));
    }
    run = runVask({"restore", "--force", "--from", planted});
    EXPECT_EQ(10, run.status) << describe(run);
    EXPECT_TRUE(contains(
        run.err, std::string("holds ") + plant.object + ", which no store schema version makes"))
        << run.err;
    // --force was given, so only the look at the source kept "Later" in place: a refused source
    // must leave the store as it was.
    EXPECT_EQ((std::set<std::string>{"C1", "Later"}), collectionsIn(support_.dbPath()));
  }

  // The same generation without a planted object is taken, from a path in the same folder. The
  // refusals above were therefore for the object and not for the place the file lay in.
  run = runVask({"restore", "--force", "--from", plain});
  EXPECT_EQ(0, run.status) << describe(run);
  EXPECT_TRUE(contains(run.out, "restored the store from the file " + plain)) << run.out;
  EXPECT_EQ((std::set<std::string>{"C1"}), collectionsIn(support_.dbPath()));
}

TEST_F(VaskAdminTest, BackupWaitsOutAnInstallerWhenToldToRetry) {
  STEP_OR_RETURN(seed(support_));
  // An ordinary user cannot have the backup folder made by the program, so it is prepared here.
  // That lets the test run for any user, without a skip.
  ASSERT_TRUE(support_.prepareBackupFolder());
  // An installer holds the store through the first try (the library waits
  // 2 s) and lets go before the second, a second later.
  vasktest::RawDb installer(support_.dbPath());
  ASSERT_EQ(SQLITE_OK, installer.exec("BEGIN EXCLUSIVE"));
  // Letting go at 2.5 s leaves half a second after the first try gives up at about 2 s and half a
  // second before the second starts at about 3 s. A slow start of the program shifts its tries
  // later, which at worst lets the first one succeed. Only this thread uses the connection until
  // it is joined.
  std::thread done([&installer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    installer.exec("ROLLBACK");
  });
  const ProgramRun run = runVask({"backup", "--retry-busy", "3"});
  // Joined before anything is checked: a std::thread destroyed while still joinable ends the whole
  // program, and the connection it uses has to outlive it.
  done.join();
  EXPECT_EQ(0, run.status) << describe(run);
  EXPECT_TRUE(contains(run.out, "backed the store up")) << run.out;
}

TEST_F(VaskAdminTest, CheckNotesReplacedStoresAndBackupRemovesThoseTheRuleRemoves) {
  VASK_REQUIRE_ROOT("removes files in the store folder, which is the super-user's");
  STEP_OR_RETURN(seed(support_));
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
  // Carries the present time in UTC, in the form the other kept names use, so the rule has to
  // count it as fresh while the names from 2020 count as old.
  const std::string fresh = std::string("vask.db.replaced-") + stamp;
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> left;  // after vask backup
  };
  // In the first case the file of 2 January 2020 stays although it is years old, because it is the
  // newest. In the second the fresh file is the newest, so both old ones go. The cases share one
  // store folder: the second lists the file that the first leaves behind, and a change to one list
  // may need a change to the other.
  const Case cases[] = {
      {"old ones only: the newest stays",
       {"vask.db.replaced-20200101T000000Z", "vask.db.replaced-20200102T000000Z-2"},
       {"vask.db.replaced-20200102T000000Z-2"}},
      {"a fresh one: every old one goes",
       {"vask.db.replaced-20200102T000000Z-2", "vask.db.replaced-20200301T000000Z", fresh},
       {fresh}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.present) {
      // The contents are no database. Both check and backup are expected to handle these files all
      // the same, so the name is what the rule goes by.
      ASSERT_TRUE(writeFile(support_.storeDir() + "/" + name, "kept store")) << name;
    }
    ProgramRun run = runVask({"check", "--json"});
    ASSERT_EQ(0, run.status) << c.name << "\n" << describe(run);
    std::vector<std::string> noted;
    const json checked = parsed(run);
    for (const json& note : checked.at("notes")) {
      if (note.at("rule") != "replaced-copy") continue;
      const std::string file = note.at("file");
      // The size is 1 just after the first such note was added, so this asks two things at once:
      // the newest file is noted first, with a null removedBy, and each later note says what
      // removes it.
      noted.push_back(file.substr(file.rfind('/') + 1));
      // The newest is the one the rule never removes.
      EXPECT_EQ(noted.size() == 1, note.at("removedBy").is_null()) << note;
    }
    std::vector<std::string> present = c.present;
    std::sort(present.begin(), present.end());
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(present, noted) << c.name;

    // check only notes the files; this run, without further options, is what removes them.
    run = runVask({"backup"});
    ASSERT_EQ(0, run.status) << c.name << "\n" << describe(run);
    std::vector<std::string> left;
    for (const std::string& path : keptFiles(support_))
      left.push_back(path.substr(path.rfind('/') + 1));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(c.left, left) << c.name << "\n" << run.out;
  }
}

// ---- restore ---------------------------------------------------------------

TEST_F(VaskAdminTest, RestoreFromEachStartingPoint) {
  VASK_REQUIRE_ROOT("restores, which only the super-user may do");
  struct Case {
    const char* name;
    std::function<void(const TempSupportDir&)> prepare;  // from the changed store
    bool force;
    int status;
    const char* store;   // what the answer says was at the store's place
    const char* method;  // null when nothing is replaced
    bool kept;           // whether the replaced file is kept
  };
  // The state of the old file decides the method. Where there is no file, or one that is no
  // database, a new file is put in its place; an empty, damaged or sound database is written
  // through SQLite's backup interface. A kept copy is expected wherever a file was replaced, the
  // empty one included. A sound store needs --force, else the answer is 11 and nothing changes.
  const std::vector<Case> cases = {
      {"missing", [](const TempSupportDir& d) { ASSERT_EQ(0, unlink(d.dbPath().c_str())); }, false,
       0, "missing", "file-replaced", false},
      {"missing with its folder",
       [](const TempSupportDir& d) { vasktest::removeTree(d.storeDir()); }, false, 0, "missing",
       "file-replaced", false},
      {"empty", [](const TempSupportDir& d) { ASSERT_EQ(0, truncate(d.dbPath().c_str(), 0)); },
       false, 0, "empty", "backup-interface", true},
      {"garbage",
       [](const TempSupportDir& d) {
         ASSERT_TRUE(writeFile(d.dbPath(), "this is not a database at all\n"));
         // An owner and mode unlike those of a restored store, so that the checks below can tell
         // the kept file's attributes from the new ones.
         ASSERT_EQ(0, chown(d.dbPath().c_str(), vasktest::kNobodyId, vasktest::kNobodyId));
         ASSERT_EQ(0, chmod(d.dbPath().c_str(), 0600));
       },
       false, 0, "not-a-database", "file-replaced", true},
      {"failing integrity_check",
       [](const TempSupportDir& d) {
         ASSERT_TRUE(writeFile(d.dbPath(), damaged(d.dbPath())));
         ASSERT_EQ(0, chmod(d.dbPath().c_str(), 0640));
       },
       false, 0, "damaged", "backup-interface", true},
      {"sound, without --force", [](const TempSupportDir&) {}, false, 11, "sound", nullptr, false},
      {"sound, with --force",
       [](const TempSupportDir& d) {
         // Uid 1 and gid 2 differ from each other and from what a restore sets, so a copy that
         // swapped or dropped one of them would show.
         ASSERT_EQ(0, chown(d.dbPath().c_str(), 1, 2));
         ASSERT_EQ(0, chmod(d.dbPath().c_str(), 0600));
       },
       true, 0, "sound", "backup-interface", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a support folder of its own, which hides the fixture's: VASK_SUPPORT_DIR
    // points at it until the turn ends. The kept files of one case can therefore not be counted in
    // the next.
    TempSupportDir dir;
    STEP_OR_RETURN(seedBackupAndChange(dir));
    STEP_OR_RETURN(c.prepare(dir));
    const bool hadFile = access(dir.dbPath().c_str(), F_OK) == 0;
    const std::string before = vasktest::readFileBytes(dir.dbPath());
    struct stat prior {};
    // Noted before the restore, since the old file's owner and mode can afterwards be read only
    // from the kept copy, which is the thing under test. For a missing store the struct stays zero
    // and is not used, as no copy is expected.
    if (hadFile) prior = statOf(dir.dbPath());

    std::vector<std::string> args = {"restore", "--json"};
    if (c.force) args.push_back("--force");
    ProgramRun run = runVask(args);
    ASSERT_EQ(c.status, run.status) << describe(run);
    json answer = parsed(run);
    EXPECT_EQ(c.status == 0, answer.at("restored"));
    EXPECT_EQ(c.store, answer.at("store"));
    EXPECT_EQ(2, answer.at("schemaVersion"));
    const std::vector<std::string> kept = keptFiles(dir);

    // The refused case: the bytes are the same, no copy was made, and the answer says so with a
    // null and not by leaving the field out.
    if (c.method == nullptr) {
      EXPECT_EQ(before, vasktest::readFileBytes(dir.dbPath())) << "the store was changed";
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE(answer.at("kept").is_null());
      continue;
    }
    EXPECT_EQ(c.method, answer.at("method"));
    EXPECT_EQ((std::set<std::string>{"C1"}), collectionsIn(dir.dbPath()));
    const struct stat restored = statOf(dir.dbPath());
    // Owner, group and mode are the store's proper ones whatever the replaced file had: the sound
    // case goes in as 1:2 with 0600 and must come out as 0:80 with 0644.
    EXPECT_EQ(0644u, restored.st_mode & 07777);
    EXPECT_EQ(0u, restored.st_uid);
    EXPECT_EQ(80u, restored.st_gid);
    ASSERT_EQ(c.kept ? 1u : 0u, kept.size());
    if (!c.kept) {
      EXPECT_TRUE(answer.at("kept").is_null());
      continue;
    }
    EXPECT_EQ(kept[0], answer.at("kept"));
    EXPECT_TRUE(contains(kept[0], "vask.db.replaced-20")) << kept[0];
    const struct stat keptInfo = statOf(kept[0]);
    // The kept copy, by contrast, carries the attributes of the file it stands for, so a store
    // that was private to its owner does not become readable to others by being replaced.
    EXPECT_EQ(prior.st_mode & 07777, keptInfo.st_mode & 07777);
    EXPECT_EQ(prior.st_uid, keptInfo.st_uid);
    EXPECT_EQ(prior.st_gid, keptInfo.st_gid);
    // A sound store is compared by the collections it records, "Later" included. The damaged file
    // and the garbage can only be compared byte for byte, and have to match exactly.
    if (std::string(c.store) == "sound") {
      EXPECT_EQ((std::set<std::string>{"C1", "Later"}), collectionsIn(kept[0]));
    } else if (std::string(c.store) != "empty") {
      // The library's open gives an empty file its schema before the copy.
      EXPECT_EQ(before, vasktest::readFileBytes(kept[0]));
    }
  }
}

// Lists the pending files a restore leaves when it is stopped, sorted. Their prefix starts with a
// dot and differs from the one keptFiles looks for, so a file is counted as a leftover or as a
// kept store, not as both.
std::vector<std::string> restoreLeftovers(const TempSupportDir& dir) {
  std::vector<std::string> out;
  DIR* folder = opendir(dir.storeDir().c_str());
  if (folder == nullptr) return out;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.rfind(".vask.db.restore-", 0) == 0) out.push_back(dir.storeDir() + "/" + name);
  }
  closedir(folder);
  std::sort(out.begin(), out.end());
  return out;
}

// The collections of a file a killed restore may have left half-written:
// opened read-write, so that a hot journal is rolled back first. Empty
// when the file is no sound database.
std::set<std::string> soundCollections(const std::string& path) {
  vasktest::RawDb db(path);
  // An empty set stands for "not sound", which works because the stores of this test hold at least
  // "C1". A sound store without collections would look the same.
  if (!db.ok() || db.scalar("PRAGMA integrity_check") != "ok") return {};
  std::set<std::string> out;
  for (const auto& id : db.column("SELECT collectionID FROM tolm_collection")) {
    if (id) out.insert(*id);
  }
  return out;
}

// A restore killed at any moment leaves the store as it was or wholly
// restored; what it leaves beside the store `vask check` names, and the
// next restore removes, keeping only the store it did replace.
TEST_F(VaskAdminTest, RestoresKilledAtRandomMomentsLeaveOnlyWhatTheNextRestoreSettles) {
  // The seeding leaves a store with "C1" and "Later" and a backup with "C1" alone. The backup
  // stays as it is through the whole test, while the store is set back before each kill.
  STEP_OR_RETURN(seedBackupAndChange(support_));
  const std::string sound = vasktest::readFileBytes(support_.dbPath());
  const std::string garbage(3 << 20, 'g');
  struct Case {
    const char* name;
    // Points at one of the strings above, and the code below compares the address to learn which
    // case it is in. A copy with equal contents would not be recognized as the garbage case.
    const std::string* old;  // the store before each restore; null: none
  };
  const Case cases[] = {
      {"sound store, --force", &sound}, {"not a database", &garbage}, {"missing store", nullptr}};
  const std::set<std::string> oldRecord = {"C1", "Later"};
  const std::set<std::string> restoredRecord = {"C1"};
  // Per case: 20 kills make 60 killed restores in all, and 200 make 600. Any value of VASK_SOAK
  // asks for the long run, an empty one too, as only its presence is looked at.
  const int kills = std::getenv("VASK_SOAK") != nullptr ? 200 : 20;
  // Seeded anew for each run, so repeated runs stop the restore at different moments.
  std::mt19937 random(std::random_device{}());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int kill = 0; kill < kills; ++kill) {
      SCOPED_TRACE("kill " + std::to_string(kill));
      for (const std::string& file : keptFiles(support_)) unlink(file.c_str());
      // A journal left by the kill before would belong to the store file of that turn. SQLite
      // could take it for a hot journal and roll old pages back into the file written next.
      unlink((support_.dbPath() + "-journal").c_str());
      if (c.old != nullptr) {
        ASSERT_TRUE(writeFile(support_.dbPath(), *c.old));
        ASSERT_EQ(0, chmod(support_.dbPath().c_str(), 0644));
      } else {
        unlink(support_.dbPath().c_str());
      }
      {
        // The child becomes the vask program through execl, so the kill reaches the restore itself
        // and not a parent of it. The output goes to /dev/null, as a stopped run has nothing to
        // say that is checked; 127 is reached only when the program cannot be started.
        vasktest::Child restore([] {
          const int quiet = open("/dev/null", O_WRONLY);
          dup2(quiet, 1);
          dup2(quiet, 2);
          execl(kVask.c_str(), kVask.c_str(), "restore", "--force", static_cast<char*>(nullptr));
          return 127;
        });
        ASSERT_TRUE(restore.started());
        // Between 0 and 12 milliseconds, so a kill may fall before the program has begun its work,
        // in the midst of it, or after it is done. Each outcome has to satisfy the checks below.
        usleep(std::uniform_int_distribution<int>(0, 12000)(random));
        restore.kill();
        // Once the child is reaped, no process of this restore can still write or hold a lock, so
        // the files looked at next stand still.
        restore.wait();
      }
      // Whether the killed run left the old state, judged by what the old state was: still no
      // file, still the same garbage, or still the old record. The garbage is compared as bytes
      // because it has no record to read. For the sound store the read also rolls a half-written
      // restore back, which is how a store stopped in the middle of its pages counts as old.
      const bool wasOld = c.old == nullptr ? access(support_.dbPath().c_str(), F_OK) != 0
                          : c.old == &garbage
                              ? vasktest::readFileBytes(support_.dbPath()) == garbage
                              : soundCollections(support_.dbPath()) == oldRecord;
      if (!wasOld) {
        ASSERT_EQ(restoredRecord, soundCollections(support_.dbPath()))
            << "the store is neither the old one nor the restored one";
      }
      for (const std::string& kept : keptFiles(support_)) {
        EXPECT_TRUE(!wasOld) << kept << " kept, yet nothing was replaced";
      }
      const std::vector<std::string> left = restoreLeftovers(support_);
      // Only a store that is there and a database can be checked at all.
      if (!left.empty() && access(support_.dbPath().c_str(), F_OK) == 0 &&
          !soundCollections(support_.dbPath()).empty()) {
        // Each leftover has to be reported by its full path, and no file beyond them under this
        // rule. Findings of other rules are passed over.
        ProgramRun check = runVask({"check", "--json"});
        std::set<std::string> reported;
        const json answer = parsed(check);
        for (const json& finding : answer.at("findings")) {
          if (finding.at("rule").get<std::string>() == "restore-leftover") {
            reported.insert(finding.at("file").get<std::string>());
          }
        }
        EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), reported) << describe(check);
      }

      // The run that settles matters: it has to succeed from whatever the kill left, without any
      // help in between.
      ProgramRun run = runVask({"restore", "--force"});
      ASSERT_EQ(0, run.status) << describe(run);
      EXPECT_EQ(restoredRecord, soundCollections(support_.dbPath()));
      EXPECT_TRUE(restoreLeftovers(support_).empty()) << "a leftover survived the next restore";
      // One copy per replacement: the old store's (when there was one), and
      // the killed run's restored store when it got that far.
      std::multiset<std::string> keptStores;
      for (const std::string& kept : keptFiles(support_)) {
        // The garbage is recognized by its bytes first, since opening it as a database would only
        // yield an empty record and count it as broken.
        if (vasktest::readFileBytes(kept) == garbage) {
          keptStores.insert("garbage");
        } else {
          const std::set<std::string> record = soundCollections(kept);
          keptStores.insert(record == oldRecord        ? "old"
                            : record == restoredRecord ? "restored"
                                                       : "broken");
        }
      }
      // For the sound store, a kill before the replacement expects {"old"}, kept by the second
      // run. A kill after it expects {"old", "restored"}: the first run kept the old store and the
      // second the restored one. For the missing store the two are {} and {"restored"}. A multiset
      // is used so that a copy kept twice fails.
      std::multiset<std::string> expected;
      if (c.old != nullptr) expected.insert(c.old == &garbage ? "garbage" : "old");
      if (!wasOld) expected.insert("restored");
      EXPECT_EQ(expected, keptStores);
      // Stops at the first bad kill, nonfatal failures included, so that its trace is not buried
      // under those of later turns.
      if (HasFailure()) return;
    }
  }
}

// A store a caller switched to WAL mode: the commits its WAL holds are in
// the kept copy, and the store counts as sound.
TEST_F(VaskAdminTest, RestoreOfAWalStoreKeepsTheCommitsItsWalHolds) {
  STEP_OR_RETURN(seedBackupAndChange(support_));
  vaskSession* session = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&session));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(vaskSessionDatabase(session), "PRAGMA journal_mode = WAL",
                                    nullptr, nullptr, nullptr));
  ASSERT_VASK_OK(vaskAddCollection(session, "InTheWal", "InTheWal-main"));
  // The session stays open after the commit on purpose of the case: SQLite copies the WAL into the
  // database file when the last connection closes, and then there would be no commits left that
  // only the WAL holds.
  ASSERT_VASK_OK(vaskSessionCommit(session));
  ProgramRun run = runVask({"restore", "--json"});
  // Status 11 shows that a store in WAL mode is judged sound, and so is not replaced without
  // --force.
  EXPECT_EQ(11, run.status) << describe(run);
  run = runVask({"restore", "--force", "--json"});
  ASSERT_EQ(0, run.status) << describe(run);
  EXPECT_EQ("sound", parsed(run).at("store"));
  const std::vector<std::string> kept = keptFiles(support_);
  ASSERT_EQ(1u, kept.size());
  // "InTheWal" is in the copy only if the WAL was read along with the main file; a plain copy of
  // the database file could lack it.
  EXPECT_EQ((std::set<std::string>{"C1", "Later", "InTheWal"}), collectionsIn(kept[0]));
  const char** list = nullptr;
  // The session opened before the restore now reads the restored record: "C1" and then the null
  // that ends the list.
  ASSERT_VASK_OK(vaskGetCollections(session, &list));
  EXPECT_STREQ("C1", list[0]);
  EXPECT_EQ(nullptr, list[1]);
  EXPECT_VASK_OK(vaskCloseSession(session));
}

TEST_F(VaskAdminTest, RestoreSaysWhatItDid) {
  STEP_OR_RETURN(seedBackupAndChange(support_));
  ProgramRun run = runVask({"restore"});
  EXPECT_EQ(11, run.status) << describe(run);
  EXPECT_TRUE(contains(run.out, "present and sound; nothing was changed")) << run.out;
  run = runVask({"restore", "--force"});
  ASSERT_EQ(0, run.status) << describe(run);
  // The version comes from newestSchema, so a new schema version needs no change here. The text
  // ends before the timestamp in the kept file's name, which differs from run to run.
  EXPECT_TRUE(contains(run.out, "restored the store from the backup (schema version " +
                                    vasktest::newestSchema().versionText +
                                    "); the store was sound\nthe replaced file is kept as " +
                                    support_.storeDir() + "/vask.db.replaced-"))
      << run.out;
}

TEST_F(VaskAdminTest, RestoreRefusesABackupThatFailsItsChecks) {
  VASK_REQUIRE_ROOT("restores, which only the super-user may do");
  struct Case {
    const char* name;
    std::function<void(const TempSupportDir&)> spoil;
    std::string named;  // what the message says failed
  };
  const std::string tooNew = vasktest::newestSchema().tooNewCompatibility;
  // Makes a step that runs one statement on the backup file. The inner lambda holds its own copy
  // of the text, since the string passed in is gone by the time the case runs. The connection
  // closes at the lambda's end, before the restore reads the file.
  const auto rewrite = [](const std::string& sql) {
    return [sql](const TempSupportDir& d) {
      vasktest::RawDb db(d.backupPath());
      ASSERT_EQ(SQLITE_OK, db.exec(sql)) << sqlite3_errmsg(db.handle());
    };
  };
  // Each step spoils one thing in a backup that is otherwise good: that it exists, its contents,
  // its schema, or who may change it. The text looked for names that one thing, so a refusal for
  // another reason does not pass.
  const std::vector<Case> cases = {
      {"no backup folder", [](const TempSupportDir& d) { vasktest::removeTree(d.backupDir()); },
       "there is no backup"},
      {"no backup file", [](const TempSupportDir& d) { unlink(d.backupPath().c_str()); },
       "there is no backup file"},
      {"empty", [](const TempSupportDir& d) { truncate(d.backupPath().c_str(), 0); },
       "the backup file is empty"},
      {"not a database",
       [](const TempSupportDir& d) { ASSERT_TRUE(writeFile(d.backupPath(), "garbage garbage\n")); },
       "not a database"},
      {"failing integrity_check",
       [](const TempSupportDir& d) {
         ASSERT_TRUE(writeFile(d.backupPath(), damaged(d.backupPath())));
       },
       "fails integrity_check"},
      {"too new a schema",
       rewrite("UPDATE pcd_meta SET value = '" + tooNew +
               "' WHERE key = " + "'schema_compatibility_version'"),
       "schema_compatibility_version is " + tooNew},
      {"no compatibility version",
       rewrite("DELETE FROM pcd_meta WHERE key = 'schema_compatibility_version'"),
       "no schema_compatibility_version"},
      {"a table missing", rewrite("DROP TABLE upgraded_payloads"),
       "lacks the tables upgraded_payloads"},
      {"a folder every user may write",
       [](const TempSupportDir& d) { ASSERT_EQ(0, chmod(d.backupDir().c_str(), 0777)); },
       "Quillon/backup can be changed by other users than the super-user"},
      {"a folder its group may write",
       [](const TempSupportDir& d) { ASSERT_EQ(0, chmod(d.backupDir().c_str(), 0775)); },
       "Quillon/backup can be changed by other users than the super-user"},
      {"a folder of another user",
       [](const TempSupportDir& d) {
         // Only the folder changes hands and the file in it keeps its owner, so the refusal has to
         // come from a look at the folder. The case after it does the reverse.
         ASSERT_EQ(0, chown(d.backupDir().c_str(), vasktest::kNobodyId, vasktest::kNobodyId));
       },
       "Quillon/backup belongs to user 65534"},
      {"a file of another user",
       [](const TempSupportDir& d) {
         ASSERT_EQ(0, chown(d.backupPath().c_str(), vasktest::kNobodyId, vasktest::kNobodyId));
       },
       "Quillon/backup/vask.db belongs to user 65534"},
      {"a second hard link",
       [](const TempSupportDir& d) {
         // The backup's bytes, owner and mode stay good here; the second name alone makes the
         // restore refuse, as the file could be written through it from elsewhere.
         ASSERT_EQ(0, link(d.backupPath().c_str(), (d.backupDir() + "/other").c_str()));
       },
       "Quillon/backup/vask.db has more than one hard link"},
      {"a trigger",
       rewrite("CREATE TRIGGER drop_payloads AFTER INSERT ON tolm_payload "
               "BEGIN DELETE FROM tolm_payload; END"),
       "Quillon/backup/vask.db holds tables, triggers, views or indexes"},
      {"a view", rewrite("CREATE VIEW seen AS SELECT * FROM tolm_payload"),
       "Quillon/backup/vask.db holds tables, triggers, views or indexes"},
      {"a link at the file",
       [](const TempSupportDir& d) {
         // The link leads to the genuine backup under another name in the same folder, so
         // following it would find a good database. The refusal is thus for the link itself.
         ASSERT_EQ(0, rename(d.backupPath().c_str(), (d.backupDir() + "/real.db").c_str()));
         ASSERT_EQ(0, symlink("real.db", d.backupPath().c_str()));
       },
       "Quillon/backup/vask.db is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempSupportDir dir;
    STEP_OR_RETURN(seedBackupAndChange(dir));
    STEP_OR_RETURN(c.spoil(dir));
    const std::string before = vasktest::readFileBytes(dir.dbPath());
    // --force is given because the store is sound: without it a status of 11 could hide whether
    // the backup was looked at.
    ProgramRun run = runVask({"restore", "--force"});
    EXPECT_EQ(10, run.status) << describe(run);
    EXPECT_TRUE(contains(run.err, c.named)) << run.err;
    EXPECT_EQ(before, vasktest::readFileBytes(dir.dbPath()));
    EXPECT_TRUE(keptFiles(dir).empty());
    run = runVask({"restore", "--force", "--json"});
    // The JSON answer repeats the exit status in its error, so a script that reads only the output
    // learns it too.
    EXPECT_EQ(10, parsed(run).at("error").at("exitStatus"));
  }
}

TEST_F(VaskAdminTest, RestoreOfABusyStoreIsRefusedNamingTheHolder) {
  STEP_OR_RETURN(seedBackupAndChange(support_));
  // Read before any lock is taken. Closing a descriptor of a file drops the POSIX locks the
  // process holds on it, so reading the store's bytes during the hold would let go of the lock
  // SQLite took. For the same reason the comparison waits until both holders are done.
  const std::string before = vasktest::readFileBytes(support_.dbPath());
  // Both holders live in the test's own process, so its number is the one the message must give.
  const std::string holder = "held by process " + std::to_string(getpid());
  {
    vasktest::RawDb locker(support_.dbPath());
    // An exclusive lock keeps readers out as well, so the restore is stopped at its first read of
    // the store, unlike in the second half.
    ASSERT_EQ(SQLITE_OK, locker.exec("BEGIN EXCLUSIVE"));
    ProgramRun run = runVask({"restore", "--force"});
    EXPECT_EQ(5, run.status) << describe(run);
    EXPECT_TRUE(contains(run.err, "the store is busy (VASK_ERR_BUSY)")) << run.err;
    EXPECT_TRUE(contains(run.err, holder)) << run.err;
    locker.exec("ROLLBACK");
  }
  {
    // Pending changes of a session: the restore opens, then waits for the
    // write lock in vain.
    vaskSession* writer = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&writer));
    ASSERT_VASK_OK(vaskAddCollection(writer, "Pending", "Pending-main"));
    ProgramRun run = runVask({"restore", "--force"});
    EXPECT_EQ(5, run.status) << describe(run);
    EXPECT_TRUE(contains(run.err, holder)) << run.err;
    // Rolled back, not closed with the change pending: "Pending" must not reach the store, or the
    // bytes compared below would differ for a reason that has nothing to do with the restore.
    EXPECT_VASK_OK(vaskSessionRollback(writer));
    EXPECT_VASK_OK(vaskCloseSession(writer));
  }
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
  EXPECT_TRUE(keptFiles(support_).empty());
}

TEST_F(VaskAdminTest, RestoreByAnOrdinaryUserIsRefusedAndTouchesNothing) {
  STEP_OR_RETURN(seedBackupAndChange(support_));
  // With the store gone, a restore by root would go ahead at once. The caller's identity is then
  // the one thing left to refuse for, and a file that appears shows that it was not refused.
  ASSERT_EQ(0, unlink(support_.dbPath().c_str()));
  // The body runs in a child that has given up root, where a GoogleTest failure would not reach
  // this process. It therefore answers with 0 or 1 and writes the details to stderr.
  const int status = vasktest::runInChild(
      [] {
        ProgramRun run = runVask({"restore", "--force"});
        if (run.status == 6 && contains(run.err, "only the super-user")) return 0;
        std::cerr << describe(run);
        return 1;
      },
      vasktest::RunAs::kNobody, {vasktest::kVask});
  EXPECT_EQ(0, status);
  EXPECT_NE(0, access(support_.dbPath().c_str(), F_OK)) << "an ordinary user restored";
  EXPECT_TRUE(keptFiles(support_).empty());
}

TEST_F(VaskAdminTest, RestoreByAnOrdinaryUserWithoutAStoreMakesNothing) {
  const auto body = [] {
    ProgramRun run = runVask({"restore", "--json"});
    if (run.status == 6 && contains(run.out, "\"exitStatus\": 6")) return 0;
    std::cerr << describe(run);
    return 1;
  };
  // Root gives its rights up in a child first; any other user is an ordinary one already and runs
  // the body directly. The test so needs no skip.
  EXPECT_EQ(0, vasktest::runningAsRoot()
                   ? vasktest::runInChild(body, vasktest::RunAs::kNobody, {vasktest::kVask})
                   : body());
  // Looks at the root of the store's folders and not at the database, since a refused command must
  // not even have made an empty folder.
  EXPECT_NE(0, access(support_.root().c_str(), F_OK)) << "the restore made the store root";
}

// A session opened before the restore reads the restored record afterwards,
// and what it writes then lands in the restored store.
TEST_F(VaskAdminTest, RestoreReachesASessionThatIsOpenInAnotherProcess) {
  STEP_OR_RETURN(seedBackupAndChange(support_));
  int ready[2];
  int go[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(go));
  // The child opens its session, writes a byte to ready and blocks on go, so the restore runs
  // while the session is open and idle. The different return values tell which of its steps
  // failed.
  vasktest::Child child([&] {
    close(ready[0]);
    close(go[1]);
    vaskSession* s = nullptr;
    if (vaskOpenSession(&s) != VASK_OK) return 10;
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) return 11;
    VaskCollectionInfo info{};
    if (vaskGetCollection(s, "Later", &info) != VASK_ERR_NOT_FOUND) return 12;
    if (vaskGetCollection(s, "C1", &info) != VASK_OK) return 13;
    if (vaskAddCollection(s, "FromChild", "FromChild-main") != VASK_OK) return 14;
    if (vaskCloseSession(s) != VASK_OK) return 15;
    return 0;
  });
  ASSERT_TRUE(child.started());
  // The parent drops its copy of the write end, so that a child that ends early makes the read
  // below return 0. Otherwise the read would wait for a byte that nobody can send.
  close(ready[1]);
  close(go[0]);
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  ProgramRun run = runVask({"restore", "--force"});
  EXPECT_EQ(0, run.status) << describe(run);
  byte = 'g';
  // Sent only after runVask has returned, so the child's look-ups come after the whole restore.
  EXPECT_EQ(1, write(go[1], &byte, 1));
  close(ready[0]);
  close(go[1]);
  EXPECT_EQ(0, child.result()) << "the open session did not see the restored store";
  // "FromChild" beside "C1" shows that the session wrote into the restored store. Had it kept hold
  // of the replaced one, the collection would be missing here and could turn up in the kept copy
  // checked below.
  EXPECT_EQ((std::set<std::string>{"C1", "FromChild"}), collectionsIn(support_.dbPath()));
  const std::vector<std::string> kept = keptFiles(support_);
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ((std::set<std::string>{"C1", "Later"}), collectionsIn(kept[0]));
}

// ---- check -----------------------------------------------------------------

// Runs SQL on the store with the store's triggers off, so that rows their
// guards would refuse can be written.
void writeAroundTriggers(const TempSupportDir& dir, const std::string& sql) {
  vasktest::RawDb db(dir.dbPath());
  ASSERT_TRUE(db.ok());
  int off = 1;
  // The 0 switches triggers off, and SQLite writes the resulting setting into the variable. It
  // holds for this connection alone and is not stored in the file, so the programs run afterwards
  // meet the store with its triggers on.
  ASSERT_EQ(SQLITE_OK, sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off));
  ASSERT_EQ(SQLITE_OK, db.exec(sql)) << sqlite3_errmsg(db.handle());
}

TEST_F(VaskAdminTest, CheckNamesEachBrokenRuleWithItsIdentifiers) {
  struct Case {
    const char* name;
    const char* sql;   // run with the triggers off; empty: the damaged file
    // A part of the finding, not the whole: fields that are not listed may hold anything.
    json finding;      // fields the finding carries
    const char* text;  // part of the human line
  };
  // Each case breaks a freshly seeded store. The NULL cases that also break another rule have a
  // reason in SQL: x NOT IN (a list with a NULL) is NULL and not true, so a rule looking for
  // missing payloads that way would find none once a single NULL identifier is present. They edit
  // the stored table definition, and writable_schema = RESET makes SQLite read it again before the
  // insert.
  const std::vector<Case> cases = {
      {"link without collection",
       "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
       "VALUES ('Ghost', 'A', 0, 0)",
       {{"rule", "link-without-collection"}, {"collectionID", "Ghost"}, {"payloadID", "A"}},
       "link-without-collection: the link of payload \"A\" in collection \"Ghost\""},
      {"link without payload",
       "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
       "VALUES ('C1', 'Gone', 2, 0)",
       {{"rule", "link-without-payload"}, {"collectionID", "C1"}, {"payloadID", "Gone"}},
       "payload \"Gone\" in collection \"C1\" names a payload that is not in the store"},
      {"upgrade naming a missing payload",
       "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('Old', 'A')",
       {{"rule", "upgrade-names-missing-payload"},
        {"superseded", "Old"},
        {"replacedBy", "A"},
        {"missing", {"Old"}}},
       "the upgrade record of \"Old\" (replaced by \"A\") names \"Old\""},
      {"conflicting payloads installed",
       "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES ('A', "
       "'B', 0)",
       {{"rule", "conflicting-payloads-installed"},
        {"payloadID", "A"},
        {"payloadIDb", "B"},
        {"payloadIDCollections", {"C1"}},
        {"payloadIDbCollections", {"C1"}}},
       "payload \"A\" conflicts with \"B\", and both are installed"},
      {"payload without link",
       "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
       "VALUES ('Lonely', 'f', 'n', 'v', 's')",
       {{"rule", "payload-without-link"}, {"payloadID", "Lonely"}},
       "no collection links to payload \"Lonely\""},
      {"pcd_meta value missing",
       "DELETE FROM pcd_meta WHERE key = 'schema_version'",
       {{"rule", "pcd-meta-missing"}, {"key", "schema_version"}},
       "pcd_meta has no schema_version"},
      {"pcd_meta value not a number",
       "UPDATE pcd_meta SET value = 'two' WHERE key = 'schema_compatibility_version'",
       {{"rule", "pcd-meta-not-a-number"},
        {"key", "schema_compatibility_version"},
        {"value", "two"}},
       "schema_compatibility_version is \"two\", not a whole number"},
      {"data of a missing payload",
       "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('Nobody', '0', 'k', 'v')",
       {{"rule", "foreign-key"},
        {"table", "payload_data"},
        {"parent", "tolm_payload"},
        {"row", {{"payloadID", "Nobody"}, {"domain", "0"}, {"key", "k"}, {"value", "v"}}}},
       "payload_data row 1 names a tolm_payload row that does not exist (payloadID \"Nobody\""},
      // A NULL identifier, which the store's own schema forbids: a finding of
      // its own, and no rule is blinded by it.
      {"a NULL identifier",
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
       "'payloadID TEXT NOT NULL', 'payloadID TEXT') WHERE name = 'tolm_payload'; "
       "PRAGMA writable_schema = RESET; INSERT INTO tolm_payload (payloadID, productFamily, "
       "productName, version, signature) VALUES (NULL, 'f', 'n', 'v', 's')",
       {{"rule", "null-identifier"},
        {"table", "tolm_payload"},
        {"column", "payloadID"},
        {"row",
         {{"payloadID", nullptr},
          {"productFamily", "f"},
          {"productName", "n"},
          {"version", "v"},
          {"signature", "s"}}}},
       "null-identifier: a row of tolm_payload has no payloadID (payloadID NULL, productFamily "
       "\"f\""},
      {"a link without payload beside a NULL identifier",
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
       "'payloadID TEXT NOT NULL', 'payloadID TEXT') WHERE name = 'tolm_payload'; "
       "PRAGMA writable_schema = RESET; INSERT INTO tolm_payload (payloadID, productFamily, "
       "productName, version, signature) VALUES (NULL, 'f', 'n', 'v', "
       "'s'); "
       "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
       "VALUES ('C1', 'Gone', 2, 0)",
       {{"rule", "link-without-payload"}, {"collectionID", "C1"}, {"payloadID", "Gone"}},
       "payload \"Gone\" in collection \"C1\" names a payload that is not in the store"},
      {"an upgrade naming a missing payload beside a NULL identifier",
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
       "'payloadID TEXT NOT NULL', 'payloadID TEXT') WHERE name = 'tolm_payload'; "
       "PRAGMA writable_schema = RESET; INSERT INTO tolm_payload (payloadID, productFamily, "
       "productName, version, signature) VALUES (NULL, 'f', 'n', 'v', "
       "'s'); "
       "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('Old', 'A')",
       {{"rule", "upgrade-names-missing-payload"}, {"superseded", "Old"}, {"missing", {"Old"}}},
       "the upgrade record of \"Old\" (replaced by \"A\") names \"Old\""},
      {"a payload without link beside a NULL identifier",
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
       "'payloadID TEXT NOT NULL', 'payloadID TEXT') WHERE name = 'tolm_payload'; "
       "PRAGMA writable_schema = RESET; INSERT INTO tolm_payload (payloadID, productFamily, "
       "productName, version, signature) VALUES (NULL, 'f', 'n', 'v', "
       "'s'); "
       "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
       "VALUES ('Lonely', 'f', 'n', 'v', 's')",
       {{"rule", "payload-without-link"}, {"payloadID", "Lonely"}},
       "no collection links to payload \"Lonely\""},
      {"a table missing",
       "DROP TABLE collection_data",
       {{"rule", "table-missing"}, {"table", "collection_data"}},
       "the store has no table collection_data"},
      {"failing integrity_check", "", {{"rule", "integrity"}}, "integrity: "},
      // What runs with the next writer's rights, and no schema version made.
      {"a trigger no schema version makes",
       "CREATE TRIGGER gone AFTER INSERT ON tolm_payload BEGIN DELETE FROM tolm_payload; END",
       {{"rule", "foreign-object"},
        {"type", "trigger"},
        {"name", "gone"},
        {"table", "tolm_payload"}},
       "foreign-object: the store holds the trigger \"gone\" on tolm_payload"},
      {"an index named like a look-up index",
       "CREATE INDEX vask_lookup_block_sec ON tolm_payload(CASE WHEN payloadID LIKE 'SEC-%' THEN "
       "json('no') END)",
       {{"rule", "foreign-object"},
        {"type", "index"},
        {"name", "vask_lookup_block_sec"},
        {"table", "tolm_payload"}},
       "the index \"vask_lookup_block_sec\" on tolm_payload, which neither a schema version nor "
       "the library's look-up indexes make"},
      {"a look-up index's name over an expression",
       "DROP INDEX vask_lookup_collection_payload_by_payload; CREATE INDEX "
       "vask_lookup_collection_payload_by_payload ON tolm_collection_payload(CASE WHEN payloadID "
       "LIKE 'SEC-%' THEN json('no') END)",
       {{"rule", "foreign-object"},
        {"type", "index"},
        {"name", "vask_lookup_collection_payload_by_payload"}},
       "the index \"vask_lookup_collection_payload_by_payload\" on tolm_collection_payload"},
      {"a view",
       "CREATE VIEW seen AS SELECT 1",
       {{"rule", "foreign-object"}, {"type", "view"}, {"name", "seen"}},
       "the view \"seen\" on seen"},
      {"a table",
       "CREATE TABLE extra (x)",
       {{"rule", "foreign-object"}, {"type", "table"}, {"name", "extra"}, {"table", "extra"}},
       "the table \"extra\" on extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempSupportDir dir;
    STEP_OR_RETURN(seed(dir));
    if (*c.sql != '\0') {
      STEP_OR_RETURN(writeAroundTriggers(dir, c.sql));
    } else {
      // Damage to a page cannot be made with SQL, so the case with an empty statement has its file
      // overwritten.
      ASSERT_TRUE(writeFile(dir.dbPath(), damaged(dir.dbPath())));
    }
    const std::string before = vasktest::readFileBytes(dir.dbPath());
    ProgramRun run = runVask({"check", "--json"});
    // The status is 9 for each rule, so scripts can tell a store with findings from one that could
    // not be checked.
    ASSERT_EQ(9, run.status) << describe(run);
    json answer = parsed(run);
    bool found = false;
    for (const json& finding : answer.at("findings")) {
      bool matches = true;
      for (const auto& item : c.finding.items()) {
        // The look for the key comes first because at() on a const object throws when it is
        // missing, and && then passes over it. Other findings may stand beside the wanted one:
        // breaking one rule can break a second.
        matches = matches && finding.contains(item.key()) && finding.at(item.key()) == item.value();
      }
      found = found || matches;
    }
    EXPECT_TRUE(found) << "no finding like " << c.finding.dump() << " in\n" << run.out;
    EXPECT_EQ(answer.at("findings").size(), answer.at("count"));
    run = runVask({"check"});
    EXPECT_EQ(9, run.status) << describe(run);
    EXPECT_TRUE(contains(run.out, c.text)) << run.out;
    // Taken before both runs, so neither the JSON nor the text form may write to the store, not
    // even to mend what it finds.
    EXPECT_EQ(before, vasktest::readFileBytes(dir.dbPath())) << "check changed the file";
  }
}

// A restore of an older build linked the store file to a pending name and
// was killed before it replaced the store: every open of root's refused
// the second name. The words say what it is; root's next write session or
// restore removes that name.
TEST_F(VaskAdminTest, AStoreAnOlderRestoreLeftWithTwoNamesIsToldAndMended) {
  VASK_REQUIRE_ROOT("mends what the super-user's restore left");
  for (const char* mender : {"write session", "restore"}) {
    SCOPED_TRACE(mender);
    TempSupportDir dir;
    STEP_OR_RETURN(seedBackupAndChange(dir));
    const std::string second = dir.storeDir() + "/.vask.db.restore-4242-0-kept";
    // A hard link, so the store has a link count of 2 and one file under two names. The contents
    // are sound; the second name alone is what the open refuses.
    ASSERT_EQ(0, link(dir.dbPath().c_str(), second.c_str()));
    ProgramRun run = runVask({"collections"});
    EXPECT_EQ(6, run.status) << describe(run);
    EXPECT_TRUE(contains(
        run.err, "its other name " + second + " is left by a restore an older vask did not finish"))
        << describe(run);
    if (std::string(mender) == "restore") {
      run = runVask({"restore", "--force"});
      EXPECT_EQ(0, run.status) << describe(run);
      EXPECT_EQ((std::set<std::string>{"C1"}), collectionsIn(dir.dbPath()));
    } else {
      vaskSession* session = nullptr;
      // Opening and closing is enough, with no change made in between. The store keeps "Later",
      // since nothing was replaced, while the other way brings back the backup's record.
      ASSERT_VASK_OK(vaskOpenSession(&session));
      EXPECT_VASK_OK(vaskCloseSession(session));
      EXPECT_EQ((std::set<std::string>{"C1", "Later"}), collectionsIn(dir.dbPath()));
    }
    // The count and the name are both looked at: a count of 1 shows that no further link is left,
    // and the name that it was the pending one that went.
    EXPECT_EQ(1u, statOf(dir.dbPath()).st_nlink);
    EXPECT_NE(0, access(second.c_str(), F_OK)) << "the second name is still there";
    if (HasFailure()) return;
  }
}

// Every identifier column, each made nullable as a crafted file may have
// it and holding one NULL in a row that is otherwise sound: one finding
// for each, naming its table and column.
TEST_F(VaskAdminTest, CheckFindsANullInEveryIdentifierColumn) {
  struct Column {
    const char* table;
    const char* column;
    const char* insert;  // a row with NULL in that column
  };
  // For one column of a table the row holds a NULL and sound values in the rest, so a finding can
  // be traced to that column. A table with two identifiers has a row for each. When a schema
  // version adds an identifier column, it needs an entry here.
  const std::vector<Column> columns = {
      {"tolm_payload", "payloadID",
       "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
       "VALUES (NULL, 'f', 'n', 'v', 's')"},
      {"tolm_collection", "collectionID",
       "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
       "VALUES (NULL, 'A', 0, 0)"},
      {"tolm_collection", "collectionPayloadID",
       "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) "
       "VALUES ('C2', NULL, 0, 0)"},
      {"tolm_collection_payload", "collectionID",
       "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
       "VALUES (NULL, 'A', 0, 0)"},
      {"tolm_collection_payload", "payloadID",
       "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
       "VALUES ('C1', NULL, 0, 0)"},
      {"tolm_payload_constraint", "payloadID",
       "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) "
       "VALUES (NULL, 'B', 2)"},
      {"tolm_payload_constraint", "payloadIDb",
       "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) "
       "VALUES ('A', NULL, 2)"},
      {"collection_data", "collectionID",
       "INSERT INTO collection_data (collectionID, domain, key, value) "
       "VALUES (NULL, '0', 'k', 'v')"},
      {"payload_data", "payloadID",
       "INSERT INTO payload_data (payloadID, domain, key, value) VALUES (NULL, '0', 'k', 'v')"},
      {"upgraded_payloads", "payloadIDOriginal",
       "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES (NULL, 'A')"},
      {"upgraded_payloads", "payloadIDUpgraded",
       "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('B', NULL)"},
  };
  STEP_OR_RETURN(seed(support_));
  std::string sql = "PRAGMA writable_schema = ON; ";
  for (const Column& c : columns) {
    // The space before the column's name makes the pattern match the whole name and not the end of
    // a longer one. Only the definition in sqlite_master changes, which is enough for SQLite to
    // accept a NULL after the reset.
    sql += std::string("UPDATE sqlite_master SET sql = replace(sql, ' ") + c.column +
           " TEXT NOT NULL', ' " + c.column + " TEXT') WHERE name = '" + c.table + "'; ";
  }
  sql += "PRAGMA writable_schema = RESET; ";
  // The rows go in after the reset and on the same connection, as the old definitions would still
  // refuse them. All of them end up in one store, so the check has to find each NULL in the
  // presence of the others.
  for (const Column& c : columns) sql += std::string(c.insert) + "; ";
  STEP_OR_RETURN(writeAroundTriggers(support_, sql));
  ProgramRun run = runVask({"check", "--json"});
  ASSERT_EQ(9, run.status) << describe(run);
  const json answer = parsed(run);
  std::set<std::pair<std::string, std::string>> found;
  for (const json& finding : answer.at("findings")) {
    if (finding.at("rule") == "null-identifier") {
      found.emplace(finding.at("table").get<std::string>(),
                    finding.at("column").get<std::string>());
    }
  }
  for (const Column& c : columns) {
    EXPECT_EQ(1u, found.count({c.table, c.column}))
        << "no null-identifier finding for " << c.table << "." << c.column << " in\n"
        << run.out;
  }
  // Together with the loop above, equal sizes mean that no column outside the list was reported.
  // The set holds pairs of table and column, so it does not tell how often a pair was found.
  EXPECT_EQ(columns.size(), found.size()) << run.out;
}

TEST_F(VaskAdminTest, CheckOfASoundStoreFindsNothingAlsoForAnOrdinaryUser) {
  STEP_OR_RETURN(seed(support_));
  const std::string before = vasktest::readFileBytes(support_.dbPath());
  ProgramRun run = runVask({"check", "--json"});
  ASSERT_EQ(0, run.status) << describe(run);
  // The whole answer is compared, so the notes must be empty too: a store made by the library
  // already has its look-up indexes.
  EXPECT_EQ(json::parse(R"({"findings": [], "count": 0, "notes": []})"), parsed(run));
  run = runVask({"check"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("no findings: the store keeps its rules\n", run.out);
  if (vasktest::runningAsRoot()) {
    // The second run has no right to write to the store, and must come to the same answer. The
    // child hands the program's status on as its own.
    const int status = vasktest::runInChild(
        [] {
          ProgramRun asUser = runVask({"check"});
          if (asUser.status != 0) std::cerr << describe(asUser);
          return asUser.status;
        },
        vasktest::RunAs::kNobody, {vasktest::kVask});
    EXPECT_EQ(0, status);
  }
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
}

TEST_F(VaskAdminTest, CheckWithoutAStoreIsStatusThree) {
  ProgramRun run = runVask({"check"});
  EXPECT_EQ(3, run.status) << describe(run);
  // A check that opened the store in the making way would leave a new, empty store behind and find
  // it sound.
  EXPECT_NE(0, access(support_.dbPath().c_str(), F_OK));
}

// ---- look-up indexes: check notes them, optimize adds them -------------------

const char* kLookupIndexSql =
    "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND name GLOB 'vask_lookup_*' "
    "ORDER BY name";

TEST_F(VaskAdminTest, CheckNotesMissingLookUpIndexesAndOptimizeAddsThem) {
  STEP_OR_RETURN(seed(support_));
  // The definitions are taken from the untouched store as the measure for what optimize makes
  // later. The query orders by name, so the two lists can be compared row by row.
  const auto made = vasktest::RawDb(support_.dbPath(), true).rows(kLookupIndexSql);
  ASSERT_EQ(3u, made.size());
  {
    vasktest::RawDb db(support_.dbPath());
    // One gone, one defined otherwise (as an earlier build made it).
    ASSERT_EQ(SQLITE_OK,
              db.exec("DROP INDEX vask_lookup_collection_payload_by_payload; "
                      "DROP INDEX vask_lookup_payload_constraint_by_payloadb; "
                      "CREATE INDEX vask_lookup_payload_constraint_by_payloadb ON "
                      "tolm_payload_constraint (payloadIDb, constraintType, payloadID)"));
  }
  ProgramRun run = runVask({"check", "--json"});
  // Both indexes are reported as notes, not findings: the count stays 0 and so does the exit
  // status, as a slower store still keeps its rules.
  ASSERT_EQ(0, run.status) << describe(run);
  EXPECT_EQ(json::parse(R"({"findings": [], "count": 0, "notes": [
              {"rule": "lookup-index-missing", "index": "vask_lookup_collection_payload_by_payload"},
              {"rule": "lookup-index-differs", "index": "vask_lookup_payload_constraint_by_payloadb"}
            ]})"),
            parsed(run));
  run = runVask({"check"});
  EXPECT_EQ(0, run.status);
  EXPECT_TRUE(contains(run.out,
                       "note: lookup-index-missing: the store lacks the look-up index "
                       "vask_lookup_collection_payload_by_payload"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "no findings: the store keeps its rules\n")) << run.out;

  // An ordinary user's run ends in this branch, with optimize refused and the file unchanged. What
  // follows needs root.
  if (!vasktest::runningAsRoot()) {
    const std::string before = vasktest::readFileBytes(support_.dbPath());
    run = runVask({"optimize"});
    EXPECT_EQ(6, run.status) << describe(run);
    EXPECT_TRUE(contains(run.err, "only the super-user")) << run.err;
    EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
    return;
  }
  run = runVask({"optimize", "--json"});
  ASSERT_EQ(0, run.status) << describe(run);
  EXPECT_EQ(json::parse(R"({"added": ["vask_lookup_collection_payload_by_payload"],
                            "replaced": ["vask_lookup_payload_constraint_by_payloadb"]})"),
            parsed(run));
  // The very definitions the library makes with a new store.
  EXPECT_EQ(made, vasktest::RawDb(support_.dbPath(), true).rows(kLookupIndexSql));
  run = runVask({"check", "--json"});
  EXPECT_EQ(json::parse(R"({"findings": [], "count": 0, "notes": []})"), parsed(run));

  // The second optimize finds nothing to do, and must not rewrite the file for it.
  const std::string before = vasktest::readFileBytes(support_.dbPath());
  run = runVask({"optimize"});
  EXPECT_EQ(0, run.status) << describe(run);
  EXPECT_EQ("the store has every look-up index; nothing was changed\n", run.out);
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
}

// SQLite's index names ignore case, the look for a look-up index does not:
// an index that takes the name in other letters is never passed off as
// the look-up index added.
TEST_F(VaskAdminTest, OptimizeSaysNoIndexAddedThatItCouldNotMake) {
  VASK_REQUIRE_ROOT("optimizes, which only the super-user may do");
  STEP_OR_RETURN(seed(support_));
  {
    vasktest::RawDb db(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, db.exec("DROP INDEX vask_lookup_collection_payload_by_payload; "
                                 "CREATE INDEX VASK_LOOKUP_COLLECTION_PAYLOAD_BY_PAYLOAD ON "
                                 "tolm_collection_payload (installState)"));
  }
  const std::string before = vasktest::readFileBytes(support_.dbPath());
  // The index in capitals is not found by the look, so optimize tries to make the proper one, and
  // SQLite refuses as the name is taken. The run must then fail, claim nothing added and leave the
  // file as it was.
  const ProgramRun run = runVask({"optimize"});
  EXPECT_NE(0, run.status) << describe(run);
  EXPECT_FALSE(contains(run.out, "added")) << describe(run);
  EXPECT_EQ(before, vasktest::readFileBytes(support_.dbPath()));
}

TEST_F(VaskAdminTest, OptimizeWithoutAStoreMakesNone) {
  VASK_REQUIRE_ROOT("optimizes, which only the super-user may do");
  ProgramRun run = runVask({"optimize"});
  // Like check, optimize tells a store that is not there with status 3, and must not make one in
  // order to index it.
  EXPECT_EQ(3, run.status) << describe(run);
  EXPECT_NE(0, access(support_.dbPath().c_str(), F_OK));
}

// ---- the holder of a busy store ---------------------------------------------

TEST_F(VaskAdminTest, BusyStoreNamesTheProcessHoldingItsLock) {
  STEP_OR_RETURN(seed(support_));
  vasktest::RawDb locker(support_.dbPath());
  // The lock is held by the test's own process until the rollback at the end, so each command
  // below meets the same busy store and has to name this process.
  ASSERT_EQ(SQLITE_OK, locker.exec("BEGIN EXCLUSIVE"));
  // A process's name is read from /proc; without it the holder is its number.
  const bool named = access("/proc/self/comm", R_OK) == 0;
  // Ends at the bracket, as in "process 4242 (", because the program's name depends on how the
  // test was built. Without /proc the number alone is looked for.
  const std::string holder = "process " + std::to_string(getpid()) + (named ? " (" : "");

  ProgramRun run = runVask({"collections"});
  EXPECT_EQ(5, run.status) << describe(run);
  EXPECT_TRUE(contains(
      run.err, "the store is busy (VASK_ERR_BUSY)\nvask: the store's lock is held by " + holder))
      << run.err;
  run = runVask({"check", "--json"});
  EXPECT_EQ(5, run.status) << describe(run);
  json error = parsed(run).at("error");
  EXPECT_EQ(getpid(), error.at("holder").at("pid"));
  if (named) {
    EXPECT_TRUE(error.at("holder").at("program").is_string());
  }

  // The rest of the test stands without vask-host, so a missing one leaves out this part and does
  // not skip the test.
  if (access(kVaskHost.c_str(), X_OK) == 0) {
    run = vasktest::runProgram(kVaskHost, {"record", "fam", "name", "P9", "1.0", "sig"});
    EXPECT_EQ(1, run.status) << describe(run);
    // The command's session could not open: the host says why.
    EXPECT_TRUE(contains(run.out,
                         "vask-host: 1 command(s) could not open a store session: the store is "
                         "busy (VASK_ERR_BUSY): its lock is held by " +
                             holder))
        << run.out;
  }
  locker.exec("ROLLBACK");
}

TEST_F(VaskAdminTest, AFailureWithoutALockNamesNoHolder) {
  // Prepared by hand and not through seed, because no database may exist at the path that is
  // blocked next.
  ASSERT_TRUE(support_.prepareStoreFolder());
  if (access(kVaskHost.c_str(), X_OK) != 0) GTEST_SKIP() << "vask-host is not built";
  // A folder in the file's place: the command's open fails, no lock is held.
  ASSERT_TRUE(vasktest::blockStoreFile(support_));
  ProgramRun run = vasktest::runProgram(kVaskHost, {"record", "fam", "name", "P9", "1.0", "sig"});
  EXPECT_EQ(1, run.status) << describe(run);
  // The commands before failed because of a lock; this one fails for another cause, and blaming
  // some process would send the reader after the wrong thing. The host says instead that no lock
  // is held, and what a session opened at that moment meets.
  EXPECT_FALSE(contains(run.out, "held by")) << run.out;
  EXPECT_TRUE(contains(run.out,
                       "vask-host: 1 command(s) could not open a store session: no "
                       "process holds the lock of " +
                           support_.dbPath() + " now"))
      << run.out;
  EXPECT_TRUE(contains(run.out,
                       "vask-host: a session opened now meets VASK_ERR_FAILED (general "
                       "failure)\n"))
      << run.out;
}

}  // namespace
