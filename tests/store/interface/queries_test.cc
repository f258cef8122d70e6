// The read side: result-list shapes, out-parameters on every path, ordering,
// and the lifetime of what the getters hand out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/engine/static_results.h"
#include "store/interface/session.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "vask/vask.h"

namespace {

using vasktest::entriesOf;
using vasktest::firstEntries;
using Strings = std::vector<std::string>;

// Runs the getters through shared tables, then checks their answers on real rows. Each table entry
// wraps one getter in a lambda of a common signature, and each call gets a fresh Outs filled with
// sentinels, so one loop can tell for every entry whether an out-parameter was written. The same
// getter table is run with a null session, a session without a store, an empty store and a closed
// database, which differ in code and in what is written. The later tests add rows, partly by plain
// SQL, to pin down order, filters, pairs, and how long lists and texts stay valid.
const char kSentinelText[] = "untouched";
// Recognised by its address, not its contents. It still ends with a null pointer like a real list,
// so reading it by mistake stops in time.
const char* kSentinelList[] = {"untouched", nullptr};

// Every out-parameter a getter may write, preset to values no getter makes.
struct Outs {
  const char** list = kSentinelList;
  const char* value = kSentinelText;
  VaskCollectionInfo collection{kSentinelText, kSentinelText, 77, 77};
  VaskPayloadInfo payload{kSentinelText, kSentinelText, kSentinelText, kSentinelText,
                          kSentinelText};

  // Compares pointers, not texts, so even a getter that wrote an equal text of its own would be
  // noticed. A field added to either record needs a preset above and a comparison here.
  bool untouched() const {
    return list == kSentinelList && value == kSentinelText &&
           collection.collectionID == kSentinelText &&
           collection.collectionPayloadID == kSentinelText && collection.tsInstalled == 77 &&
           collection.tsModified == 77 && payload.payloadID == kSentinelText &&
           payload.productFamily == kSentinelText && payload.productName == kSentinelText &&
           payload.version == kSentinelText && payload.signature == kSentinelText;
  }
};

// Tells the shared loops what a failed getter leaves behind. With nothing found, a list becomes
// the shared empty list, a value becomes null and a record is not written.
enum class Kind { kList, kValue, kRecord };

struct GetterCase {
  const char* name;
  Kind kind;
  // A plain function pointer, so the lambdas in the tables cannot capture anything; session and
  // out-parameters have to come in as arguments.
  int (*call)(vaskSession*, Outs&);
};

// Each getter with well-formed arguments about things the store lacks.
const GetterCase kGetters[] = {
    {"Collections", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetCollections(s, &o.list); }},
    {"Payloads", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloads(s, VASK_STATE_ANY, &o.list); }},
    {"Payloads state 1", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloads(s, 1, &o.list); }},
    {"Payloads state 3", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloads(s, 3, &o.list); }},
    {"PayloadCollections", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetPayloadCollections(s, VASK_STATE_ANY, "p", &o.list);
     }},
    {"PayloadCollections state 1", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadCollections(s, 1, "p", &o.list); }},
    {"AcrossUpgrades", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetPayloadCollectionsAcrossUpgrades(s, VASK_STATE_ANY, "p", &o.list);
     }},
    {"AcrossUpgrades state 3", Kind::kList,
     [](vaskSession* s, Outs& o) {
       // State 3 is accepted here as a filter that simply matches no link, so the answer is "not
       // found". vaskSetInstallState refuses the same number as an invalid argument.
       return vaskGetPayloadCollectionsAcrossUpgrades(s, 3, "p", &o.list);
     }},
    {"CollectionPayloads", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetCollectionPayloads(s, VASK_STATE_ANY, "c", &o.list);
     }},
    {"CollectionPayloads state 1", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionPayloads(s, 1, "c", &o.list); }},
    {"PayloadConstraint", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadConstraint(s, "p", 2, &o.list); }},
    {"CollectionDataKeys", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionDataKeys(s, "c", 1, &o.list); }},
    {"CollectionDataKeysAndValues", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetCollectionDataKeysAndValues(s, "c", 1, &o.list);
     }},
    {"PayloadDataKeys", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadDataKeys(s, "p", 1, &o.list); }},
    {"PayloadDataKeysAndValues", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadDataKeysAndValues(s, "p", 1, &o.list); }},
    {"UpgradedPayloads", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetUpgradedPayloadsKeysAndValues(s, &o.list); }},
    {"CollectionData", Kind::kValue,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionData(s, "c", 1, "k", &o.value); }},
    {"PayloadData", Kind::kValue,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadData(s, "p", 1, "k", &o.value); }},
    {"Collection", Kind::kRecord,
     [](vaskSession* s, Outs& o) { return vaskGetCollection(s, "c", &o.collection); }},
    {"Payload", Kind::kRecord,
     [](vaskSession* s, Outs& o) { return vaskGetPayload(s, "p", &o.payload); }},
};

// Arguments that are refused before anything runs.
const GetterCase kBadArguments[] = {
    {"Collections null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetCollections(s, nullptr); }},
    {"Payloads null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetPayloads(s, 0, nullptr); }},
    {"Payloads state -1", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloads(s, -1, &o.list); }},
    {"Payloads state 5", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloads(s, 5, &o.list); }},
    {"PayloadCollections null id", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadCollections(s, 0, nullptr, &o.list); }},
    {"PayloadCollections null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetPayloadCollections(s, 0, "p", nullptr); }},
    {"PayloadCollections state -1", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadCollections(s, -1, "p", &o.list); }},
    {"PayloadCollections state 5", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadCollections(s, 5, "p", &o.list); }},
    {"AcrossUpgrades null id", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetPayloadCollectionsAcrossUpgrades(s, 0, nullptr, &o.list);
     }},
    {"AcrossUpgrades null list", Kind::kList,
     [](vaskSession* s, Outs&) {
       return vaskGetPayloadCollectionsAcrossUpgrades(s, 0, "p", nullptr);
     }},
    {"AcrossUpgrades state -1", Kind::kList,
     [](vaskSession* s, Outs& o) {
       // -1 and 5 are the nearest values below and above the filters the getters take, so they
       // check both ends of the range test.
       return vaskGetPayloadCollectionsAcrossUpgrades(s, -1, "p", &o.list);
     }},
    {"AcrossUpgrades state 5", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetPayloadCollectionsAcrossUpgrades(s, 5, "p", &o.list);
     }},
    {"CollectionPayloads null id", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionPayloads(s, 0, nullptr, &o.list); }},
    {"CollectionPayloads null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetCollectionPayloads(s, 0, "c", nullptr); }},
    {"CollectionPayloads state -1", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionPayloads(s, -1, "c", &o.list); }},
    {"CollectionPayloads state 5", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionPayloads(s, 5, "c", &o.list); }},
    {"PayloadConstraint null id", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadConstraint(s, nullptr, 0, &o.list); }},
    {"PayloadConstraint null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetPayloadConstraint(s, "p", 0, nullptr); }},
    {"PayloadConstraint type -1", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadConstraint(s, "p", -1, &o.list); }},
    {"PayloadConstraint type 3", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadConstraint(s, "p", 3, &o.list); }},
    {"CollectionDataKeys null id", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionDataKeys(s, nullptr, 1, &o.list); }},
    {"CollectionDataKeys null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetCollectionDataKeys(s, "c", 1, nullptr); }},
    {"CollectionDataKeysAndValues null id", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetCollectionDataKeysAndValues(s, nullptr, 1, &o.list);
     }},
    {"CollectionDataKeysAndValues null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetCollectionDataKeysAndValues(s, "c", 1, nullptr); }},
    {"PayloadDataKeys null id", Kind::kList,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadDataKeys(s, nullptr, 1, &o.list); }},
    {"PayloadDataKeys null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetPayloadDataKeys(s, "p", 1, nullptr); }},
    {"PayloadDataKeysAndValues null id", Kind::kList,
     [](vaskSession* s, Outs& o) {
       return vaskGetPayloadDataKeysAndValues(s, nullptr, 1, &o.list);
     }},
    {"PayloadDataKeysAndValues null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetPayloadDataKeysAndValues(s, "p", 1, nullptr); }},
    {"UpgradedPayloads null list", Kind::kList,
     [](vaskSession* s, Outs&) { return vaskGetUpgradedPayloadsKeysAndValues(s, nullptr); }},
    {"CollectionData null id", Kind::kValue,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionData(s, nullptr, 1, "k", &o.value); }},
    {"CollectionData null key", Kind::kValue,
     [](vaskSession* s, Outs& o) { return vaskGetCollectionData(s, "c", 1, nullptr, &o.value); }},
    {"CollectionData null value", Kind::kValue,
     [](vaskSession* s, Outs&) { return vaskGetCollectionData(s, "c", 1, "k", nullptr); }},
    {"PayloadData null id", Kind::kValue,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadData(s, nullptr, 1, "k", &o.value); }},
    {"PayloadData null key", Kind::kValue,
     [](vaskSession* s, Outs& o) { return vaskGetPayloadData(s, "p", 1, nullptr, &o.value); }},
    {"PayloadData null value", Kind::kValue,
     [](vaskSession* s, Outs&) { return vaskGetPayloadData(s, "p", 1, "k", nullptr); }},
    {"Collection null id", Kind::kRecord,
     [](vaskSession* s, Outs& o) { return vaskGetCollection(s, nullptr, &o.collection); }},
    {"Collection null record", Kind::kRecord,
     [](vaskSession* s, Outs&) { return vaskGetCollection(s, "c", nullptr); }},
    {"Payload null id", Kind::kRecord,
     [](vaskSession* s, Outs& o) { return vaskGetPayload(s, nullptr, &o.payload); }},
    {"Payload null record", Kind::kRecord,
     [](vaskSession* s, Outs&) { return vaskGetPayload(s, "p", nullptr); }},
};

class QueriesTest : public vasktest::OpenSessionTest {
 protected:
  // The session keeps ownership; the pointer must not be used after the session closes.
  VaskiDataStore* store() { return session_->store.get(); }
};

TEST_F(QueriesTest, RefusedArgumentsRunNothingAndWriteNothing) {
  // Started before the first call, so a refused call that ran even one statement would show in the
  // count.
  vasktest::StatementCounter statements(db());
  for (const auto& c : kBadArguments) {
    Outs outs;
    EXPECT_VASK(VASK_ERR_INVALID_ARG, c.call(session_, outs)) << c.name;
    EXPECT_TRUE(outs.untouched()) << c.name;
  }
  // With a null session the otherwise well-formed calls must be refused as well, again without
  // touching their out-parameters.
  for (const auto& c : kGetters) {
    Outs outs;
    EXPECT_VASK(VASK_ERR_INVALID_ARG, c.call(nullptr, outs)) << c.name << " null session";
    EXPECT_TRUE(outs.untouched()) << c.name;
  }
  EXPECT_EQ(0, statements.count());
  Outs outs;
  // The code is ignored on purpose: the store is empty and the answer is "not found", but a
  // statement has run. That proves the 0 above was a real measurement and not a counter that sees
  // nothing.
  vaskGetCollections(session_, &outs.list);
  EXPECT_EQ(1, statements.count()) << "the counter sees the statements that do run";
}

// Not being open is found out before anything is written. vaskGetInstallState behaves differently
// here and sets its variable to 0.
TEST_F(QueriesTest, SessionWithoutStoreIsNotOpen) {
  vaskSession bare{nullptr};
  for (const auto& c : kGetters) {
    Outs outs;
    EXPECT_VASK(VASK_ERR_NOT_OPEN, c.call(&bare, outs)) << c.name;
    EXPECT_TRUE(outs.untouched()) << c.name;
  }
}

TEST_F(QueriesTest, EmptyResultIsNotFoundWithTheSharedEmptyList) {
  for (const auto& c : kGetters) {
    Outs outs;
    EXPECT_VASK(VASK_ERR_NOT_FOUND, c.call(session_, outs)) << c.name;
    switch (c.kind) {
      case Kind::kList:
        // Compares addresses: the answer must be the one shared empty list, not a new list that
        // happens to be empty.
        EXPECT_EQ(vaski::emptyList(), outs.list) << c.name;
        break;
      case Kind::kValue:
        EXPECT_EQ(nullptr, outs.value) << c.name;
        break;
      case Kind::kRecord:
        // An empty answer leaves the caller's record as it was, so its fields mean nothing unless
        // the code was VASK_OK.
        EXPECT_TRUE(outs.untouched()) << c.name;
        break;
    }
  }
}

TEST_F(QueriesTest, ClosedStoreAnswersNotFound) {
  // The getters ask for collection c, which exists here, so "not found" can only come from the
  // closed database.
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  // Closes the database but keeps the store object in the session. That is why the getters answer
  // "not found" here and not "not open", as they do when the session has no store at all.
  ASSERT_VASK_OK(session_->store->dbClose());
  for (const auto& c : kGetters) {
    Outs outs;
    EXPECT_VASK(VASK_ERR_NOT_FOUND, c.call(session_, outs)) << c.name;
    switch (c.kind) {
      case Kind::kList:
        EXPECT_EQ(vaski::emptyList(), outs.list) << c.name;
        break;
      case Kind::kValue:  // the statement never reached the database
        // An empty text here and a null pointer for a key that is missing let a caller tell the
        // two failures apart, although both return the same code.
        ASSERT_NE(nullptr, outs.value) << c.name;
        EXPECT_STREQ("", outs.value) << c.name;
        break;
      case Kind::kRecord:
        EXPECT_TRUE(outs.untouched()) << c.name;
        break;
    }
  }
}

// The two data tables, read through their three getters each.
struct DataFamily {
  const char* name;
  const char* table;
  const char* ownerColumn;
  // Both tables have getters of the same three shapes, so one test body can run them all by way of
  // these pointers.
  int (*keys)(vaskSession*, const char*, int, const char***);
  int (*keysAndValues)(vaskSession*, const char*, int, const char***);
  int (*value)(vaskSession*, const char*, int, const char*, const char**);
};

const DataFamily kDataFamilies[] = {
    {"collection", "collection_data", "collectionID", vaskGetCollectionDataKeys,
     vaskGetCollectionDataKeysAndValues, vaskGetCollectionData},
    {"payload", "payload_data", "payloadID", vaskGetPayloadDataKeys,
     vaskGetPayloadDataKeysAndValues, vaskGetPayloadData},
};

TEST_F(QueriesTest, DataGettersReadFlatPairsByDomain) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "owner", "cp"));
  ASSERT_VASK_OK(vaskAddCollection(session_, "other", "cp"));
  // Both names exist as a collection and as a payload, so the same rows can be inserted into
  // either table.
  addPayload("owner", "owner");
  addPayload("owner", "other");
  for (const auto& f : kDataFamilies) {
    const std::string insert = std::string("INSERT INTO ") + f.table + " (" + f.ownerColumn +
                               ", domain, key, value) VALUES ";
    // Each row sets a trap: k2 has a NULL value, k3 sits in another domain, k4 has a domain that
    // equals 3 as a number but not as text, and k9 belongs to another owner. A read of domain 3
    // must give k1 and k2 only.
    exec(insert +
         "('owner', '3', 'k1', 'v1'), ('owner', '3', 'k2', NULL), ('owner', '4', 'k3', 'v3'), "
         "('owner', '03', 'k4', 'v4'), ('other', '3', 'k9', 'v9')");

    const char** list = nullptr;
    ASSERT_VASK_OK(f.keysAndValues(session_, "owner", 3, &list)) << f.name;
    // Read by a fixed count, because the NULL value of k2 is a null entry and looks like the end
    // of the list. Two pairs take four cells and the terminator is the fifth.
    auto cells = firstEntries(list, 5);
    EXPECT_EQ(std::nullopt, cells[4]) << f.name << ": two pairs, then the terminator";
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> pairs = {
        {cells[0], cells[1]}, {cells[2], cells[3]}};
    // The order of the pairs is not promised by this test. Sorting them as pairs keeps each value
    // beside its key, which sorting the flat cells would not.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs[0].first, "k1") << f.name;
    EXPECT_EQ(pairs[0].second, "v1") << f.name;
    EXPECT_EQ(pairs[1].first, "k2") << f.name;
    EXPECT_EQ(pairs[1].second, std::nullopt) << f.name << ": a NULL value is a null entry";

    ASSERT_VASK_OK(f.keys(session_, "owner", 3, &list)) << f.name;
    Strings keys = entriesOf(list);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ((Strings{"k1", "k2"}), keys) << f.name << ": '03' is not domain 3";
    ASSERT_VASK_OK(f.keys(session_, "owner", 4, &list)) << f.name;
    EXPECT_EQ(Strings{"k3"}, entriesOf(list)) << f.name;
    EXPECT_VASK(VASK_ERR_NOT_FOUND, f.keys(session_, "owner", 5, &list)) << f.name;
    EXPECT_EQ(vaski::emptyList(), list) << f.name;

    struct ValueCase {
      int domain;
      const char* key;
      int result;
      const char* value;
    };
    // k2 and the missing keys all give a null value; only the code says whether the key exists. k3
    // is found in domain 4 but not in domain 3.
    const ValueCase values[] = {
        {3, "k1", VASK_OK, "v1"},
        {3, "k2", VASK_OK, nullptr},  // SQL NULL
        {3, "k3", VASK_ERR_NOT_FOUND, nullptr},
        {4, "k3", VASK_OK, "v3"},
        {3, "k9", VASK_ERR_NOT_FOUND, nullptr},  // another owner's key
    };
    for (const auto& v : values) {
      // Starting from the sentinel shows that a null result was written by the getter and was not
      // there already.
      const char* value = kSentinelText;
      EXPECT_VASK(v.result, f.value(session_, "owner", v.domain, v.key, &value))
          << f.name << " " << v.domain << "/" << v.key;
      if (v.value == nullptr) {
        EXPECT_EQ(nullptr, value) << f.name << " " << v.key;
      } else {
        EXPECT_STREQ(v.value, value) << f.name << " " << v.key;
      }
    }
  }
}

TEST_F(QueriesTest, UpgradeRecordsComeAsFlatPairsInTableOrder) {
  exec(
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('A', 'D'); "
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('B', "
      "'D');");
  const char** list = nullptr;
  ASSERT_VASK_OK(vaskGetUpgradedPayloadsKeysAndValues(session_, &list));
  EXPECT_EQ((Strings{"A", "D", "B", "D"}), entriesOf(list));
}

TEST_F(QueriesTest, ListsFollowTsInstalledOldestFirst) {
  for (const char* c : {"c1", "c2", "c3"}) ASSERT_VASK_OK(vaskAddCollection(session_, c, "cp"));
  for (const char* p : {"p1", "p2", "p3"}) addPayload("c1", p);
  addPayload("c2", "p1");
  addPayload("c3", "p1");
  // Times are set by hand so that they disagree with the order of insertion: c1 went in first but
  // gets 300, against 100 for c2 and 200 for c3, which gives c2, c3, c1.
  exec(
      "UPDATE tolm_collection SET tsInstalled = CASE collectionID WHEN 'c1' THEN 300 "
      "WHEN 'c2' THEN 100 ELSE 200 END");
  // Inside c1 the links get 30, 10 and 20 for p1, p2 and p3, so its payloads must come out as p2,
  // p3, p1.
  exec(
      "UPDATE tolm_collection_payload SET tsInstalled = CASE payloadID WHEN 'p1' THEN 30 "
      "WHEN 'p2' THEN 10 ELSE 20 END WHERE collectionID = 'c1'");
  exec("UPDATE tolm_collection_payload SET tsInstalled = 5 WHERE collectionID = 'c2'");
  exec("UPDATE tolm_collection_payload SET tsInstalled = 25 WHERE collectionID = 'c3'");

  const char** list = nullptr;
  ASSERT_VASK_OK(vaskGetCollections(session_, &list));
  EXPECT_EQ((Strings{"c2", "c3", "c1"}), entriesOf(list));
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, 0, "c1", &list));
  EXPECT_EQ((Strings{"p2", "p3", "p1"}), entriesOf(list));
  // Looks at the links of p1, whose times are 5 in c2, 25 in c3 and 30 in c1.
  ASSERT_VASK_OK(vaskGetPayloadCollections(session_, 0, "p1", &list));
  EXPECT_EQ((Strings{"c2", "c3", "c1"}), entriesOf(list));
  ASSERT_VASK_OK(vaskGetPayloadCollectionsAcrossUpgrades(session_, VASK_STATE_ANY, "p1", &list));
  EXPECT_EQ((Strings{"c2", "c3", "c1"}), entriesOf(list));

  // A state change stamps the link afresh and moves it to the end.
  ASSERT_VASK_OK(vaskSetInstallState(session_, "c1", "p2", VASK_STATE_UNINSTALLED));
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, 0, "c1", &list));
  EXPECT_EQ((Strings{"p3", "p1", "p2"}), entriesOf(list));
}

TEST_F(QueriesTest, PayloadsListsEachPayloadOnceForTheSelectedState) {
  for (const char* c : {"c1", "c2", "c3"}) {
    ASSERT_VASK_OK(vaskAddCollection(session_, c, "cp"));
    addPayload(c, "shared");
  }
  addPayload("c1", "single");
  ASSERT_VASK_OK(vaskSetInstallState(session_, "c2", "single", VASK_STATE_INSTALLED));
  exec(
      "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) VALUES "
      "('unlinked', 'f', 'n', 'v', 's')");

  const char** list = nullptr;
  ASSERT_VASK_OK(vaskGetPayloads(session_, VASK_STATE_ANY, &list));
  Strings all = entriesOf(list);
  std::sort(all.begin(), all.end());
  EXPECT_EQ((Strings{"shared", "single"}), all) << "each once, and only linked payloads";
  ASSERT_VASK_OK(vaskGetPayloads(session_, VASK_STATE_INSTALLED, &list));
  EXPECT_EQ(Strings{"single"}, entriesOf(list));
  ASSERT_VASK_OK(vaskGetPayloadCollections(session_, VASK_STATE_INSTALLED, "single", &list));
  EXPECT_EQ(Strings{"c2"}, entriesOf(list));
  EXPECT_VASK(VASK_ERR_NOT_FOUND, vaskGetPayloads(session_, 1, &list));
}

TEST_F(QueriesTest, AcrossUpgradesListsEveryLinkOfThePayloadAndWhatItReplaced) {
  for (const char* c : {"both", "old", "unrelated"})
    ASSERT_VASK_OK(vaskAddCollection(session_, c, "cp"));
  addPayload("both", "P");
  addPayload("both", "A");
  addPayload("old", "A");
  addPayload("unrelated", "X");
  exec("INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('A', 'P')");
  exec(
      "UPDATE tolm_collection_payload SET tsInstalled = CASE WHEN payloadID = 'P' THEN 10 "
      "WHEN collectionID = 'both' THEN 20 ELSE 30 END");

  const char** list = nullptr;
  ASSERT_VASK_OK(vaskGetPayloadCollectionsAcrossUpgrades(session_, VASK_STATE_ANY, "P", &list));
  EXPECT_EQ((Strings{"both", "both", "old"}), entriesOf(list));
  ASSERT_VASK_OK(vaskSetInstallState(session_, "old", "A", VASK_STATE_INSTALLED));
  ASSERT_VASK_OK(
      vaskGetPayloadCollectionsAcrossUpgrades(session_, VASK_STATE_INSTALLED, "P", &list));
  EXPECT_EQ(Strings{"old"}, entriesOf(list));
  EXPECT_VASK(VASK_ERR_NOT_FOUND,
              vaskGetPayloadCollectionsAcrossUpgrades(session_, 0, "X2", &list));
}

TEST_F(QueriesTest, RecordGettersFillEveryField) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  // Two different numbers, so that a getter mixing up the two columns would be caught. No
  // condition is needed, as there is only one collection.
  exec("UPDATE tolm_collection SET tsInstalled = 1111, tsModified = 2222");
  // The last two arguments of the call are lists ended by a null pointer; this one ends at once
  // and so is empty.
  const char* none[] = {nullptr};
  ASSERT_VASK_OK(vaskAddPayload(session_, "c", "p", "fam", "prod", "2.5", "sig", none, none));

  VaskCollectionInfo collection{};
  ASSERT_VASK_OK(vaskGetCollection(session_, "c", &collection));
  EXPECT_STREQ("c", collection.collectionID);
  EXPECT_STREQ("cp", collection.collectionPayloadID);
  EXPECT_EQ(1111, collection.tsInstalled);
  EXPECT_EQ(2222, collection.tsModified);

  VaskPayloadInfo payload{};
  ASSERT_VASK_OK(vaskGetPayload(session_, "p", &payload));
  EXPECT_STREQ("p", payload.payloadID);
  EXPECT_STREQ("fam", payload.productFamily);
  EXPECT_STREQ("prod", payload.productName);
  EXPECT_STREQ("2.5", payload.version);
  EXPECT_STREQ("sig", payload.signature);

  // Written by another writer of the file: missing times read as 0.
  exec("UPDATE tolm_collection SET tsInstalled = NULL, tsModified = NULL");
  ASSERT_VASK_OK(vaskGetCollection(session_, "c", &collection));
  EXPECT_EQ(0, collection.tsInstalled);
  EXPECT_EQ(0, collection.tsModified);
}

TEST_F(QueriesTest, HandedOutTextsLiveUntilTheSessionCloses) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "c", "cp"));
  addPayload("c", "p");
  exec(
      "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('p', '1', 'key', 'value')");
  ASSERT_VASK_OK(vaskSessionCommit(session_));

  const char** collections = nullptr;
  const char** pairs = nullptr;
  const char* value = nullptr;
  VaskPayloadInfo payload{};
  ASSERT_VASK_OK(vaskGetCollections(session_, &collections));
  ASSERT_VASK_OK(vaskGetPayloadDataKeysAndValues(session_, "p", 1, &pairs));
  ASSERT_VASK_OK(vaskGetPayloadData(session_, "p", 1, "key", &value));
  ASSERT_VASK_OK(vaskGetPayload(session_, "p", &payload));

  ASSERT_VASK_OK(vaskAddCollection(session_, "c2", "cp"));
  ASSERT_VASK_OK(vaskSessionCommit(session_));
  ASSERT_VASK_OK(vaskRemovePayload(session_, "p"));
  ASSERT_VASK_OK(vaskSessionRollback(session_));
  for (int i = 0; i < 50; ++i) {
    const char** later = nullptr;
    ASSERT_VASK_OK(vaskGetCollections(session_, &later));
  }

  EXPECT_EQ(Strings{"c"}, entriesOf(collections));
  EXPECT_EQ((Strings{"key", "value"}), entriesOf(pairs));
  EXPECT_STREQ("value", value);
  EXPECT_STREQ("p", payload.payloadID);
  EXPECT_STREQ("sig", payload.signature);
}

// Each call hands out an array of its own, which the caller may reorder;
// only the texts, which nobody writes to, are shared with earlier answers.
TEST_F(QueriesTest, EachListIsAnArrayOfItsOwn) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "C", "cp"));
  for (const char* p : {"a", "b", "c"}) addPayload("C", p);
  const char** first = nullptr;
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, VASK_STATE_ANY, "C", &first));
  ASSERT_EQ((Strings{"a", "b", "c"}), entriesOf(first));
  // Changes the array in place, from a, b, c to c, b, a. If arrays were shared between calls, the
  // next answer would come back in this order.
  std::swap(first[0], first[2]);
  const char** second = nullptr;
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, VASK_STATE_ANY, "C", &second));
  EXPECT_NE(first, second);
  EXPECT_EQ((Strings{"a", "b", "c"}), entriesOf(second)) << "the caller's reordering stays its own";
  EXPECT_EQ((Strings{"c", "b", "a"}), entriesOf(first));
  // After the swap the text "a" is in the last place of the first list and in the first place of
  // the second. Equal addresses show that the text is shared while the arrays are not.
  EXPECT_EQ(first[2], second[0]) << "an unchanged text is handed out again, not copied";
  const char** list = nullptr;
  // The same rule one level below the getters: running the identical query twice through the store
  // must also give two arrays.
  ASSERT_VASK_OK(store()->queryList(&list, "SELECT payloadID FROM tolm_collection_payload"));
  const char** again = nullptr;
  ASSERT_VASK_OK(store()->queryList(&again, "SELECT payloadID FROM tolm_collection_payload"));
  EXPECT_NE(list, again);
}

// Whatever runs on the session's connection, through the library or
// directly, the next list is read from the store as it is then.
TEST_F(QueriesTest, NoListIsStaleAfterAnythingRunOnTheConnection) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "C", "cp"));
  addPayload("C", "a");
  ASSERT_VASK_OK(vaskSessionCommit(session_));
  struct Step {
    const char* sql;
    Strings expected;
  };
  const Step steps[] = {
      {"SAVEPOINT s", {"a"}},
      {"INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
       "VALUES ('b', 'f', 'n', '1', 's');"
       "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
       "VALUES ('C', 'b', 0, 1)",
       {"a", "b"}},
      {"ROLLBACK TO s", {"a"}},
      {"INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
       "VALUES ('z', 'f', 'n', '1', 's');"
       "UPDATE tolm_collection_payload SET payloadID = 'z' WHERE payloadID = 'a'",
       {"z"}},
      {"RELEASE s", {"z"}},
      {"BEGIN; DELETE FROM tolm_collection_payload", {}},
      {"ROLLBACK", {"z"}},
      {"CREATE TEMP TABLE tolm_collection_payload (collectionID, payloadID, installState, "
       "tsInstalled, PRIMARY KEY (collectionID, payloadID))",
       {}},
      {"INSERT INTO temp.tolm_collection_payload VALUES ('C', 'shadow', 0, 1)", {"shadow"}},
      {"DROP TABLE temp.tolm_collection_payload", {"z"}},
  };
  for (const Step& step : steps) {
    exec(step.sql);
    const char** list = nullptr;
    const int rc = vaskGetCollectionPayloads(session_, VASK_STATE_ANY, "C", &list);
    EXPECT_VASK(step.expected.empty() ? VASK_ERR_NOT_FOUND : VASK_OK, rc) << step.sql;
    EXPECT_EQ(step.expected, entriesOf(list)) << step.sql;
  }
}

// A text is handed out again only when it reads the same as a C text: a
// value grown or shrunk is copied anew; a zero inside a value ends it.
TEST_F(QueriesTest, AnEarlierTextIsSharedOnlyWhenItsBytesAreTheSame) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "C", "cp"));
  addPayload("C", "p");
  struct Case {
    const char* stored;  // SQL for the value
    const char* read;    // as a C text
    bool shared;         // the very text the previous answer handed out
  };
  const Case cases[] = {
      {"'abcdefgh'", "abcdefgh", false},
      {"'abcdefg'", "abcdefg", false},
      {"'abcdefghi'", "abcdefghi", false},
      {"'abcdefgh'", "abcdefgh", false},
      {"'abcdefgh'", "abcdefgh", true},
      {"CAST(X'6162630064' AS TEXT)", "abc", false},
      {"'abc'", "abc", true},
      {"'abcd'", "abcd", false},
  };
  const char* previous = nullptr;
  for (const Case& c : cases) {
    exec(std::string("INSERT OR REPLACE INTO payload_data (payloadID, domain, key, value) VALUES "
                     "('p', '1', 'k', ") +
         c.stored + ")");
    const char** list = nullptr;
    ASSERT_VASK_OK(vaskGetPayloadDataKeysAndValues(session_, "p", 1, &list)) << c.stored;
    EXPECT_STREQ(c.read, list[1]) << c.stored;
    if (previous != nullptr) {
      EXPECT_EQ(c.shared, previous == list[1]) << c.stored;
    }
    previous = list[1];
  }
}

}  // namespace
