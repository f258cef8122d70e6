// A process chooses its own name, and the programs show it when it keeps
// the store busy: end to end, a holder whose name carries a newline, a C1
// control, a bidi override, a byte that is not UTF-8 and an escape reaches
// vask's message, vask's JSON and vask-host's report escaped, whole.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/child_process.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "tools/vask_process.h"
#include "vask/vask.h"

namespace {

using vasktest::describe;
using vasktest::Outcome;
using vasktest::runVask;

const std::string kVaskHost = VASK_BINARY_DIR "/tools/vask-host";

// Ten bytes: within the fifteen the kernel keeps of a name.
const std::string kName = "a\nb\xC2\x9B\xE2\x80\xAE\xFF\x1B";
const std::string kShown = "a\\nb\\u009b\\u202e\\xff\\x1b";
// How JSON reads it back: the stray byte replaced, nothing else changed.
const std::string kInJson = "a\nb\xC2\x9B\xE2\x80\xAE\xEF\xBF\xBD\x1B";

bool holdsRawControl(const std::string& text) {
  for (const char* control : {"\x1B", "\xC2\x9B", "\xE2\x80\xAE", "\xFF"}) {
    if (text.find(control) != std::string::npos) return true;
  }
  return false;
}

class LockHolderNameTest : public vasktest::PreparedStoreTest {};

TEST_F(LockHolderNameTest, AHolderNamedWithControlsIsShownEscapedAndWhole) {
  if (access(vasktest::kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built";
  vaskSession* s = nullptr;
  ASSERT_VASK_OK(vaskOpenSession(&s));
  ASSERT_VASK_OK(vaskCloseSession(s));

  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const std::string dbPath = support_.dbPath();
  vasktest::Child holder([&] {
    close(ready[0]);
    if (prctl(PR_SET_NAME, kName.c_str(), 0, 0, 0) != 0) return 2;
    vasktest::RawDb db(dbPath);
    if (!db.ok() || db.exec("BEGIN EXCLUSIVE") != SQLITE_OK) return 3;
    if (write(ready[1], "x", 1) != 1) return 4;
    for (;;) pause();
  });
  close(ready[1]);
  char byte = 0;
  const bool holding = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  ASSERT_TRUE(holding) << "the holder did not take the lock: " << holder.result();
  const std::string named = "process " + std::to_string(holder.pid()) + " (" + kShown + ")\n";

  Outcome run = runVask({"collections"});
  EXPECT_EQ(5, run.status) << describe({"collections"}, run);
  EXPECT_NE(std::string::npos, run.err.find("the store's lock is held by " + named)) << run.err;
  EXPECT_FALSE(holdsRawControl(run.err)) << run.err;

  run = runVask({"collections", "--json"});
  EXPECT_EQ(5, run.status) << describe({"collections", "--json"}, run);
  nlohmann::json document = vasktest::parsed(run);
  EXPECT_EQ(kInJson, document["error"]["holder"]["program"]) << run.out;
  EXPECT_EQ(holder.pid(), document["error"]["holder"]["pid"]) << run.out;
  EXPECT_FALSE(holdsRawControl(run.out)) << run.out;

  if (access(kVaskHost.c_str(), X_OK) == 0) {
    run = vasktest::runProgram(kVaskHost, {"record", "fam", "name", "P9", "1.0", "sig"});
    EXPECT_EQ(1, run.status) << describe({"vask-host record"}, run);
    EXPECT_NE(std::string::npos, run.out.find("its lock is held by " + named)) << run.out;
    EXPECT_FALSE(holdsRawControl(run.out)) << run.out;
  }
}

}  // namespace
