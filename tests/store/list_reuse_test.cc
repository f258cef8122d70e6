// Lists asked for again on an unchanged store are the lists handed out
// before; after any change a new list is built, and a list already handed
// out never changes. Texts handed out once are handed out again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/session.h"
#include "support/as_user.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "vask/vask.h"

namespace {

using vasktest::entriesOf;
using Strings = std::vector<std::string>;

class ListReuseTest : public vasktest::OpenSessionTest {
 public:
  // Public, like record, because the changes in the table below are plain functions outside the
  // class and reach the session's connection only through it.
  void run(const std::string& sql) { exec(sql); }
  void record(vaskSession* session, const char* payload) {
    ASSERT_VASK_OK(vaskAddPayload(session, "c", payload, "f", "n", "1", "s", nullptr, nullptr));
  }

 protected:
  void SetUp() override {
    vasktest::OpenSessionTest::SetUp();
    // The base class may leave no session, and the calls below need one.
    if (session_ == nullptr) return;
    ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
    record(session_, "p1");
    record(session_, "p2");
    // Committed so that the rollback case goes back to p1 and p2, not to an empty store.
    ASSERT_VASK_OK(vaskSessionCommit(session_));
  }
  // Returns the list itself, so that callers can compare addresses as well as entries.
  const char** payloads() {
    const char** list = nullptr;
    EXPECT_VASK_OK(vaskGetPayloads(session_, VASK_STATE_ANY, &list));
    return list;
  }
};

TEST_F(ListReuseTest, AnUnchangedStoreAnswersWithTheSameList) {
  const char** first = payloads();
  EXPECT_EQ(first, payloads());
  const char** members = nullptr;
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, VASK_STATE_ANY, "c", &members));
  EXPECT_EQ(first, payloads()) << "another question between the two";
  // The pool's number of blocks must stay the same through a thousand questions: repeated answers
  // take up no further memory.
  const size_t blocks = session_->store->pool.blocks.size();
  for (int i = 0; i < 1000; ++i) payloads();
  EXPECT_EQ(blocks, session_->store->pool.blocks.size());
}

TEST_F(ListReuseTest, EveryKindOfChangeGivesANewListAndLeavesTheHeldOneAlone) {
  struct Case {
    const char* name;
    void (*change)(vaskSession* session, ListReuseTest& test);
    Strings after;
  };
  // The cases run in this order on one store, and each expects what the earlier ones left: p3
  // comes and is rolled back, p4 arrives from the other session, then p1 goes.
  const Case cases[] = {
      {"a change by this session",
       [](vaskSession* s, ListReuseTest& t) { t.record(s, "p3"); },
       {"p1", "p2", "p3"}},
      {"a rollback",
       [](vaskSession* s, ListReuseTest&) { ASSERT_VASK_OK(vaskSessionRollback(s)); },
       {"p1", "p2"}},
      {"a commit by another session",
       [](vaskSession*, ListReuseTest& t) {
         // This can write only because the rollback before it left session_ without a pending
         // change; its close commits p4.
         vaskSession* other = nullptr;
         ASSERT_VASK_OK(vaskOpenSession(&other));
         t.record(other, "p4");
         EXPECT_VASK_OK(vaskCloseSession(other));
       },
       {"p1", "p2", "p4"}},
      {"a change on the connection itself",
       [](vaskSession*, ListReuseTest& t) {
         t.run("DELETE FROM tolm_collection_payload WHERE payloadID = 'p1'");
       },
       {"p2", "p4"}},
  };
  for (const Case& c : cases) {
    const char** held = payloads();
    const Strings before = entriesOf(held);
    // Copies the list's pointers, not the texts, so that the check below notices an entry
    // redirected to another text of equal content.
    std::vector<const char*> texts(held, held + before.size());
    c.change(session_, *this);
    const char** now = payloads();
    EXPECT_EQ(c.after, entriesOf(now)) << c.name;
    // Both lists are still held, so different addresses mean that a new one was built.
    EXPECT_NE(held, now) << c.name;
    EXPECT_EQ(before, entriesOf(held)) << c.name << ": the held list is as it was";
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], held[i]) << c.name;
    EXPECT_EQ(now, payloads()) << c.name << ": and the new one is reused in turn";
  }
}

TEST_F(ListReuseTest, ATextHandedOutBeforeIsHandedOutAgain) {
  const char** all = payloads();
  const char** members = nullptr;
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, VASK_STATE_ANY, "c", &members));
  ASSERT_EQ(Strings({"p1", "p2"}), entriesOf(members));
  // Equal addresses, not just equal words: the text is shared between answers to different
  // questions, and by the payload's record further down.
  EXPECT_EQ(all[0], members[0]);
  EXPECT_EQ(all[1], members[1]);
  VaskPayloadInfo info{};
  ASSERT_VASK_OK(vaskGetPayload(session_, "p2", &info));
  EXPECT_EQ(all[1], info.payloadID);

  record(session_, "p3");
  const char** after = payloads();
  ASSERT_EQ(Strings({"p1", "p2", "p3"}), entriesOf(after));
  // The list is new after the change, yet p1 keeps the address it had.
  EXPECT_EQ(all[0], after[0]) << "built anew, with the texts it had";
}

TEST_F(ListReuseTest, AValueAnswerIsNotHeldBack) {
  int state = -1;
  ASSERT_VASK_OK(vaskGetInstallState(session_, "c", "p1", &state));
  EXPECT_EQ(VASK_STATE_UNINSTALLED, state);
  // The same question is asked before and after this change, so an answer kept from the first time
  // would show as the old state.
  ASSERT_VASK_OK(vaskSetInstallState(session_, "c", "p1", VASK_STATE_INSTALLED));
  ASSERT_VASK_OK(vaskGetInstallState(session_, "c", "p1", &state));
  EXPECT_EQ(VASK_STATE_INSTALLED, state);
  const char** installed = nullptr;
  ASSERT_VASK_OK(vaskGetPayloads(session_, VASK_STATE_INSTALLED, &installed));
  // The list for this state follows the change as well, and p2 stays out as it was never
  // installed.
  EXPECT_EQ(Strings({"p1"}), entriesOf(installed));
}

}  // namespace
