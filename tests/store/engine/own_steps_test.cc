// The typed steps the library asks its own questions with: each answers as
// the list of the same statement would (codes, texts, order), and the
// cells they read as numbers give what their texts gave.
#include "store/engine/own_steps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/engine/own_statements.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

using vaski::textArg;
namespace own = vaski::own;

class OwnStepsTest : public vasktest::OpenSessionTest {
 protected:
  void SetUp() override {
    OpenSessionTest::SetUp();
    for (const char* collection : {"C1", "C2", "it's"}) {
      ASSERT_VASK_OK(vaskAddCollection(session_, collection, "cp"));
    }
    addPayload("C1", "P");
    addPayload("C2", "P");
    addPayload("C1", "%");
    addPayload("it's", "Q", {"P"}, {"%", "it's"});
    addPayload("C1", "it's");
    exec(
        "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('%', 'Q'), "
        "('it''s', 'Q'), ('P', 'Q')");
  }
  VaskiDataStore* store() { return session_->store.get(); }
};

TEST_F(OwnStepsTest, AnswerAsTheListOfTheSameStatement) {
  // "nothing" and the empty text match no row, which leads through the not-found answers. The
  // others include quotes and a percent sign, which must arrive as plain text.
  const char* const ids[] = {"P", "Q", "%", "it's", "C1", "C2", "nothing", "", "(NULL)"};
  // The second pass repeats the questions on a closed store, where each step has to fail with the
  // same code as the list. It comes last because the store is not opened again.
  for (int closed = 0; closed < 2; ++closed) {
    if (closed == 1) {
      ASSERT_VASK_OK(store()->dbClose());
    }
    // These four statements each take one text, so a single argument list fits them.
    for (const vaski::OwnStatement* statement :
         {&own::kSupersededBy, &own::kMembersAny, &own::kHoldersAny, &own::kAnyMember}) {
      for (const char* id : ids) {
        const std::string where = std::string(statement->format) + " with " + id;
        const char** list = nullptr;
        // The list's code and entries are the measure here; the three typed steps are compared
        // with them.
        const int listed = vaski::listOwn(store(), &list, *statement, {textArg(id)});
        std::vector<std::string> texts;
        EXPECT_VASK(listed, vaski::columnTexts(store(), texts, *statement, {textArg(id)})) << where;
        EXPECT_EQ(vasktest::entriesOf(list), texts) << where;
        EXPECT_VASK(listed, vaski::rowExists(store(), *statement, {textArg(id)})) << where;
        // Starts at a value that min(entries, 2) cannot give, so a count that was never written
        // fails the check, on the closed store as well.
        int counted = -1;
        const int counting = vaski::countRows(store(), 2, &counted, *statement, {textArg(id)});
        // None counted is a count, on a store that is open.
        const bool none = closed == 0 && listed == VASK_ERR_NOT_FOUND;
        EXPECT_VASK(none ? VASK_OK : listed, counting) << where;
        const int entries = static_cast<int>(vasktest::entriesOf(list).size());
        // Counting stops at the limit: the three rows for Q are reported as 2, and one row as 1.
        EXPECT_EQ(std::min(entries, 2), counted) << where;
      }
    }
  }
}

TEST_F(OwnStepsTest, TwoHoldersCountAsTheHoldersListDoes) {
  for (const char* id : {"P", "Q", "%", "nothing"}) {
    for (int state : {0, 2}) {
      const char** list = nullptr;
      const int listed =
          vaski::listOwn(store(), &list, own::kHoldersInState, {textArg(id), vaski::intArg(state)});
      int counted = -1;
      // No holder at all must still be VASK_OK with a count of 0, unlike the list, which answers
      // with a code of its own when it finds nothing.
      ASSERT_VASK_OK(vaski::countRows(store(), 2, &counted, own::kTwoHoldersInState,
                                      {textArg(id), vaski::intArg(state)}));
      const int entries =
          listed == VASK_OK ? static_cast<int>(vasktest::entriesOf(list).size()) : 0;
      EXPECT_EQ(std::min(entries, 2), counted) << id << " in state " << state;
    }
    ASSERT_VASK_OK(vaskSetInstallState(session_, "C1", "P", 2));
  }
}

TEST_F(OwnStepsTest, TheLibrarysOwnQuestionsLeaveNothingInThePool) {
  // Installing asks for conflicts and upgrades, removing a collection for
  // its members and their holders: a list carved for any of them would fill
  // the pool's first block well before the last round.
  const VaskiPool& pool = store()->pool;
  const std::size_t before = pool.blocks.size();
  // Many rounds make a small remainder visible: a list of just 24 bytes left behind in each would
  // add up to 72000 bytes.
  for (int i = 0; i < 3000; ++i) {
    const std::string collection = "R" + std::to_string(i);
    const std::string payload = "RP" + std::to_string(i);
    ASSERT_VASK_OK(vaskAddCollection(session_, collection.c_str(), "cp"));
    addPayload(collection.c_str(), payload.c_str(), {"X"}, {"Y"});
    ASSERT_VASK_OK(vaskSetInstallState(session_, collection.c_str(), payload.c_str(), 2));
    // Set back to 0 before the collection goes, since the store's trigger refuses to delete a link
    // whose payload is still marked as installed.
    ASSERT_VASK_OK(vaskSetInstallState(session_, collection.c_str(), payload.c_str(), 0));
    ASSERT_VASK_OK(vaskRemoveCollection(session_, collection.c_str()));
  }
  EXPECT_EQ(before, pool.blocks.size()) << "something was put in the pool in between";
  // The triggers take a collection's links and data with it but not its payloads. That these are
  // gone shows that the removal did look up the members and their holders, so the pool check
  // covered those questions.
  EXPECT_EQ("0", scalar("SELECT count(*) FROM tolm_payload WHERE payloadID LIKE 'RP%'"));
}

// A number outside the range becomes the nearest limit and does not wrap: 3000000000 gives
// 2147483647, where plain narrowing would usually give a negative number.
int clampedInt(long long value) {
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}
int32_t clampedTime(long long value) {
  return value > INT32_MAX   ? INT32_MAX
         : value < INT32_MIN ? INT32_MIN
                             : static_cast<int32_t>(value);
}

// A stored value of any type: the install state and the timestamps are read
// as whole numbers where they are, and as their texts were read otherwise.
TEST_F(OwnStepsTest, CellsReadAsNumbersGiveWhatTheirTextsGave) {
  // The values where reading a number and reading its text can part. 1e20 has the text 1.0e+20,
  // which strtoll reads as 1, while converting the number itself would give the upper limit. 2.5
  // gives 2, ' 7x' gives 7, 'abc' gives 0, and the blob X'3132' has the text 12.
  const char* const values[] = {"2",
                                "'2'",
                                "2.5",
                                "-2.5",
                                "1e20",
                                "-1e20",
                                "'1e3'",
                                "' 7x'",
                                "'abc'",
                                "''",
                                "99999999999",
                                "-99999999999",
                                "9223372036854775807",
                                "-9223372036854775808",
                                "X'3132'",
                                "'  -12'",
                                "3000000000",
                                "NULL"};
  for (const char* value : values) {
    const std::string literal = value;
    exec("UPDATE tolm_collection SET tsInstalled = " + literal + ", tsModified = " + literal +
         " WHERE collectionID = 'C1'");
    // The expected value starts from the text SQLite gives for the stored cell, not from the
    // literal, so whatever the column's affinity did on writing is already included.
    const std::string text = scalar(
        "SELECT tsInstalled FROM tolm_collection WHERE "
        "collectionID = 'C1'");
    // A NULL has no text to parse and counts as 0.
    const int32_t expectedTime =
        text == "<null>" ? 0 : clampedTime(std::strtoll(text.c_str(), nullptr, 10));
    VaskCollectionInfo info{};
    ASSERT_VASK_OK(vaskGetCollection(session_, "C1", &info)) << value;
    EXPECT_EQ(expectedTime, info.tsInstalled) << value;
    EXPECT_EQ(expectedTime, info.tsModified) << value;
    EXPECT_STREQ("C1", info.collectionID);
    EXPECT_STREQ("cp", info.collectionPayloadID);

    if (literal == "NULL") continue;  // the column refuses it
    exec("UPDATE tolm_collection_payload SET installState = " + literal +
         " WHERE collectionID = 'C1' AND payloadID = 'P'");
    const std::string state = scalar(
        "SELECT installState FROM tolm_collection_payload WHERE collectionID = 'C1' AND "
        "payloadID = 'P'");
    // None of the stored values reads as -7, so a result that was not written cannot pass.
    int read = -7;
    ASSERT_VASK_OK(vaskGetInstallState(session_, "C1", "P", &read)) << value;
    EXPECT_EQ(clampedInt(std::strtol(state.c_str(), nullptr, 10)), read) << value;
  }
}

}  // namespace
