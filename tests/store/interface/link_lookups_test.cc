// The point look-ups on links: their answers and codes as the list
// getters of the same questions give them, the session's pending changes
// seen, and nothing left in the session's pool.
#include "store/interface/link_lookups.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "store/interface/session.h"
#include "support/child_process.h"
#include "support/marker_store.h"
#include "support/result_codes.h"
#include "support/support_folder.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

// Calls findLink, findAnyMember and findHolders directly and checks the codes they return, plus
// the count and first holder from the last. The store is seeded before the session opens:
// collection C holds A, installed with state 2, and B, which is not installed. From there the
// tests cover filters and refused arguments, changes still pending in the session, memory use over
// many calls, and use from a forked child.
class LinkLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.prepareStoreFolder());
    vasktest::StoreSeeder().collection("C").payload("C", "A").state("C", "A", 2).payload("C", "B");
    ASSERT_VASK_OK(vaskOpenSession(&session_));
  }
  void TearDown() override { vaskCloseSession(session_); }

  // Declared before the session and destroyed after TearDown, so the store's folder is still in
  // place when the session closes.
  vasktest::SupportFolder folder_;
  vaskSession* session_ = nullptr;
};

TEST_F(LinkLookupsTest, AnswerAsTheListGettersCodesDo) {
  vaskSession closed{nullptr};
  struct Case {
    const char* name;
    // The lambdas capture by reference, so they must run while count, first and closed are alive,
    // as the loop at the end does.
    std::function<int()> call;
    int expected;
  };
  int count = -1;
  std::string first;
  // The filter 2 matches only installed links, and 4 matches a link in whatever state: B is found
  // with 4 but not with 2. The value 5 is refused as an argument, which is a different answer from
  // finding nothing.
  const Case cases[] = {
      {"installed link", [&] { return vaski::findLink(session_, "C", "A", 2); }, VASK_OK},
      {"link in another state", [&] { return vaski::findLink(session_, "C", "B", 2); },
       VASK_ERR_NOT_FOUND},
      {"link in any state", [&] { return vaski::findLink(session_, "C", "B", 4); }, VASK_OK},
      {"no such collection", [&] { return vaski::findLink(session_, "D", "A", 2); },
       VASK_ERR_NOT_FOUND},
      {"state filter out of range", [&] { return vaski::findLink(session_, "C", "A", 5); },
       VASK_ERR_INVALID_ARG},
      {"null payload", [&] { return vaski::findLink(session_, "C", nullptr, 2); },
       VASK_ERR_INVALID_ARG},
      {"session without a store", [&] { return vaski::findLink(&closed, "C", "A", 2); },
       VASK_ERR_NOT_OPEN},
      {"members", [&] { return vaski::findAnyMember(session_, "C"); }, VASK_OK},
      {"no members", [&] { return vaski::findAnyMember(session_, "D"); }, VASK_ERR_NOT_FOUND},
      {"null collection", [&] { return vaski::findAnyMember(session_, nullptr); },
       VASK_ERR_INVALID_ARG},
      {"holders", [&] { return vaski::findHolders(session_, "A", 2, &count, &first); }, VASK_OK},
      {"no holders", [&] { return vaski::findHolders(session_, "B", 2, &count, &first); },
       VASK_ERR_NOT_FOUND},
      {"null count", [&] { return vaski::findHolders(session_, "A", 2, nullptr, &first); },
       VASK_ERR_INVALID_ARG},
  };
  for (const Case& c : cases) EXPECT_VASK(c.expected, c.call()) << c.name;
}

// A starts with one holder, C. Adding D and E makes three, but the count stops at 2, so callers
// may read it as none, one or several and never as a total.
TEST_F(LinkLookupsTest, SeeTheSessionsPendingChangesAndCountHoldersUpToTwo) {
  int count = -1;
  std::string first;
  ASSERT_VASK_OK(vaski::findHolders(session_, "A", 2, &count, &first));
  EXPECT_EQ(1, count);
  EXPECT_EQ("C", first);
  for (const char* collection : {"D", "E"}) {
    ASSERT_VASK_OK(vaskAddCollection(session_, collection, "A"));
    ASSERT_VASK_OK(vaskAddPayload(session_, collection, "A", "f", "n", "v", "s", nullptr, nullptr));
    ASSERT_VASK_OK(vaskSetInstallState(session_, collection, "A", 2));
  }
  ASSERT_VASK_OK(vaski::findHolders(session_, "A", 2, &count, &first));
  EXPECT_EQ(2, count) << "three holders read as two or more";
  EXPECT_VASK_OK(vaski::findLink(session_, "E", "A", 2));
  ASSERT_VASK_OK(vaskSessionRollback(session_));
  // The link to E was never committed, so the rollback takes it away, and the look-up must not
  // answer from what it saw before.
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaski::findLink(session_, "E", "A", 2));
}

TEST_F(LinkLookupsTest, LeaveNothingInTheSessionsPool) {
  // Anything carved for an answer would fill the pool's first block well
  // before the last round.
  const VaskiPool& pool = session_->store->pool;
  const std::size_t before = pool.blocks.size();
  int count = 0;
  std::string first;
  // Three look-ups a round make 9000 in all.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_VASK_OK(vaski::findLink(session_, "C", "A", 2));
    ASSERT_VASK_OK(vaski::findAnyMember(session_, "C"));
    ASSERT_VASK_OK(vaski::findHolders(session_, "A", 2, &count, &first));
  }
  EXPECT_EQ(before, pool.blocks.size()) << "something was put in the pool in between";
}

// A child of fork shares the parent's connection but must not use it: the
// look-ups answer as every other call on the session does there.
TEST_F(LinkLookupsTest, AnswerNotOpenInAChildOfFork) {
  const int child = vasktest::runInChild([&] {
    int count = 0;
    std::string first;
    // Failed expectations in the child would stay in the child's memory, so it reports by its
    // return value instead. Each look-up has its own bit: 5 would mean that findLink and
    // findHolders answered wrongly.
    int wrong = 0;
    if (vaski::findLink(session_, "C", "A", 2) != VASK_ERR_NOT_OPEN) wrong |= 1;
    if (vaski::findAnyMember(session_, "C") != VASK_ERR_NOT_OPEN) wrong |= 2;
    if (vaski::findHolders(session_, "A", 2, &count, &first) != VASK_ERR_NOT_OPEN) wrong |= 4;
    return wrong;
  });
  EXPECT_EQ(0, child) << "look-ups answered otherwise (bit mask)";
  // The parent's session has to go on working after the child has tried to use it.
  EXPECT_VASK_OK(vaski::findLink(session_, "C", "A", 2));
}

}  // namespace
