// What a store file holds: tables, triggers, version rows, and the upgrade
// from version 1 with its chain collapse.
#include "vask/schemas.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/interface/session.h"
#include "support/as_user.h"
#include "support/raw_db.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

using vasktest::RawDb;
using Rows = std::vector<std::vector<std::string>>;

// Walks the list up to its null entry, which is the one mark of where it ends; an array without
// that entry would be read past its end. The texts are copied, so callers may cut or join them
// without touching the schema arrays.
std::vector<std::string> texts(const char** list) {
  std::vector<std::string> out;
  for (; *list; ++list) out.push_back(*list);
  return out;
}

// FNV-1a over every text of a list, each followed by a newline: pins the
// exact bytes of the stored format without restating every statement.
uint64_t digest(const char** list) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::string& text : texts(list)) {
    // The newline keeps the borders between texts in the hash: the lists {"ab","c"} and {"a","bc"}
    // join to the same letters but give different digests.
    for (char c : text + "\n") {
      // Without the cast, a byte above 0x7f could be sign-extended where char is signed and would
      // then flip the upper bits of the hash as well.
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
  }
  return hash;
}

// SQLite stores a CREATE text without the semicolon that ends it, so the end of the source text is
// trimmed before the two are compared. Semicolons inside a trigger body stay, because trimming
// stops at the first other character from the back.
std::string withoutSemicolon(std::string text) {
  while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(SchemaSets, HoldTheirStatementsInOrder) {
  struct Case {
    const char* name;
    const char** list;
    size_t count;
    uint64_t digest;
  } cases[] = {
      {"vask v1", gVaskSchema_v1, 21, 0x651fa27cbbbb777eull},
      {"vask v2", gVaskSchema_v2, 13, 0x2a7f51417380b52bull},
      {"media v1", gmediadbSchema_v1, 13, 0xd4563ab6d35d9253ull},
      {"pdb v1", gpdbSchema_v1, 22, 0xbfcfccee41e6c2b4ull},
  };
  // The count tells whether a statement was added or dropped; the digest also catches a changed
  // space, a changed letter or a new order. A deliberate change to a list needs its new values in
  // the table above.
  for (const Case& c : cases) {
    EXPECT_EQ(c.count, texts(c.list).size()) << c.name;
    EXPECT_EQ(c.digest, digest(c.list)) << c.name;
  }
  // These compare addresses, not texts: version n of a set sits at index n - 1, and a null entry
  // ends the set.
  EXPECT_EQ(gVaskSchema_v1, gVaskSchemas[0]);
  EXPECT_EQ(gVaskSchema_v2, gVaskSchemas[1]);
  EXPECT_EQ(nullptr, gVaskSchemas[2]);
  EXPECT_EQ(gmediadbSchema_v1, gMdbSchemas[0]);
  EXPECT_EQ(nullptr, gMdbSchemas[1]);
  EXPECT_EQ(gpdbSchema_v1, gPdbSchemas[0]);
  EXPECT_EQ(nullptr, gPdbSchemas[1]);
  // Two details of the stored format that are easy to lose.
  EXPECT_NE(std::string::npos,
            std::string(gpdbSchema_v1[1]).find("signature TEXT ,\tinstallState"));
  // Index 21 is the last of the 22 texts counted above, so this also pins which statement closes
  // the list.
  EXPECT_EQ("INSERT INTO dependency_type VALUES (7,'loadLangPack')",
            std::string(gpdbSchema_v1[21]));
  for (int i = 0; gVaskSchema_v1[i]; ++i) {
    EXPECT_EQ(std::string::npos, std::string(gVaskSchema_v1[i]).find('%')) << i;
  }
}

// Works on the store of the fixture's own support folder. The tests let the library make or
// upgrade the file first, then look at it or change it through a separate plain SQLite connection.
class SchemaTest : public vasktest::PreparedStoreTest {
 protected:
  // Opening a session is what creates the file or brings it to version 2, so no other call is
  // needed. The session is closed again before the tests open their raw connection. A failed
  // ASSERT here leaves just this helper, not the test that called it.
  void openStore() {
    vaskSession* session = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&session));
    ASSERT_VASK_OK(vaskCloseSession(session));
  }
  // A version 1 file made from version 1 alone.
  void makeVersion1(const std::string& extraSql) {
    // A set that ends after its first entry stops the store at version 1, so a later openStore has
    // an upgrade to do.
    const char** v1Only[] = {gVaskSchema_v1, nullptr};
    VaskiDataStore store(support_.storeDir(), "vask.db", v1Only, false, true, kSchemaTypeMediaDb);
    ASSERT_VASK_OK(store.status);
    // Closed before the raw connection opens the same file, so the two do not compete for its
    // locks.
    store.dbClose();
    RawDb raw(support_.dbPath());
    ASSERT_EQ(SQLITE_OK, raw.exec(extraSql));
  }
};

TEST_F(SchemaTest, NewStoreHoldsExactlyTheVersion2Objects) {
  openStore();
  RawDb raw(support_.dbPath());
  // The list is exact, so an extra table fails the test as much as a missing one. The indexes
  // SQLite makes by itself have another type and do not show here.
  EXPECT_EQ((Rows{{"collection_data"},
                  {"payload_data"},
                  {"pcd_meta"},
                  {"tolm_collection"},
                  {"tolm_collection_payload"},
                  {"tolm_payload"},
                  {"tolm_payload_constraint"},
                  {"upgraded_payloads"}}),
            raw.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
  EXPECT_EQ("13", raw.scalar("SELECT count(*) FROM sqlite_master WHERE type='trigger'"));
  EXPECT_EQ((Rows{{"schema_compatibility_version", "1"}, {"schema_version", "2"}}),
            raw.rows("SELECT key, value FROM pcd_meta ORDER BY key"));
  // The rows above arrive as strings whatever their storage class; typeof tells the text '2' from
  // the integer 2.
  EXPECT_EQ("text", raw.scalar("SELECT typeof(value) FROM pcd_meta WHERE key='schema_version'"));

  // SQLite keeps each CREATE text as it was run.
  std::vector<std::string> creates;
  for (const char** list : {gVaskSchema_v1, gVaskSchema_v2}) {
    for (const std::string& text : texts(list)) {
      if (text.rfind("CREATE", 0) == 0) creates.push_back(text);
    }
  }
  // The 21 creates match the objects found above: 8 tables and 13 triggers. The remaining
  // statements of the two lists do other work and are left out by the prefix test.
  ASSERT_EQ(21u, creates.size());
  for (const std::string& create : creates) {
    // "CREATE " fills positions 0 to 6, so the search from 7 finds the space after the object's
    // kind. In "CREATE TABLE t (x)" that space is at 12 and the name starts at 13; the next line
    // cuts it at the first space or bracket, leaving "t".
    std::string name = create.substr(create.find(' ', 7) + 1);
    name = name.substr(0, name.find_first_of(" ("));
    // An ALTER TABLE during the upgrade would have rewritten the stored text, so equality also
    // shows that the objects stand as first created.
    EXPECT_EQ(withoutSemicolon(create),
              raw.scalar("SELECT sql FROM sqlite_master WHERE name='" + name + "'"))
        << name;
  }
}

TEST_F(SchemaTest, Version1ChainsCollapseOnUpgrade) {
  // The chain goes in front to back, an order that the triggers of version 2 would not flatten
  // either, as the next test shows. The flat result below is therefore the work of the upgrade.
  makeVersion1(
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('P1','P2');"
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('P2','P3');"
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('P3','P4');"
      "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('X','Y');");
  openStore();
  RawDb raw(support_.dbPath());
  // P1 needs two more steps (P2 to P3 to P4) and P2 needs one, so a collapse of a single step
  // would leave P1 at P3. X to Y has nothing to follow and must stay.
  EXPECT_EQ((Rows{{"P1", "P4"}, {"P2", "P4"}, {"P3", "P4"}, {"X", "Y"}}),
            raw.rows("SELECT * FROM upgraded_payloads ORDER BY 1"));
  EXPECT_EQ("2", raw.scalar("SELECT value FROM pcd_meta WHERE key='schema_version'"));
}

TEST_F(SchemaTest, ChainTriggersKeepLaterInsertsFlat) {
  openStore();
  RawDb raw(support_.dbPath());
  // Inserted front to back, each row's target is not yet superseded, so the
  // chain P2 -> P3 -> P4 -> P5 stays as written.
  ASSERT_EQ(
      SQLITE_OK,
      raw.exec(
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('P2','P3');"
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('P3','P4');"
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES "
          "('P4','P5');"));
  ASSERT_EQ(SQLITE_OK, raw.exec("INSERT INTO upgraded_payloads (payloadIDOriginal, "
                                "payloadIDUpgraded) VALUES ('P1','P2')"));
  // Moved to P3 by the insert trigger, on to P4 by the update trigger, and no
  // further: recursive triggers are off.
  EXPECT_EQ("P4", raw.scalar("SELECT payloadIDUpgraded FROM upgraded_payloads WHERE "
                             "payloadIDOriginal='P1'"));
  // P4 is one step from the end of the chain: the insert trigger moves Q1 to P5, and as P5 has no
  // row of its own the update trigger finds nothing further.
  ASSERT_EQ(SQLITE_OK, raw.exec("INSERT INTO upgraded_payloads (payloadIDOriginal, "
                                "payloadIDUpgraded) VALUES ('Q1','P4')"));
  EXPECT_EQ("P5", raw.scalar("SELECT payloadIDUpgraded FROM upgraded_payloads WHERE "
                             "payloadIDOriginal='Q1'"));
}

TEST_F(SchemaTest, TriggersGuardReferences) {
  openStore();
  RawDb raw(support_.dbPath());
  struct Case {
    const char* sql;
    const char* message;
  } refused[] = {
      {"INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) "
       "VALUES ('noC','noP',0,1)",
       "cti_tolm_collection_payload: collectionID is invalid."},
      {"INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('noC','1','k','v')",
       "cti_collection_data: collectionID is invalid."},
      {"INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('noP','1','k','v')",
       "cti_payload_data: payloadID is invalid."},
      {"INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
       "('noP','x',0)",
       "cti_tolm_payload_constraint: payloadID is invalid."},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(SQLITE_CONSTRAINT, raw.exec(c.sql)) << c.sql;
    // The message belongs to the latest call on this connection, so it must be read before
    // anything else runs on it.
    EXPECT_STREQ(c.message, sqlite3_errmsg(raw.handle())) << c.sql;
  }
  // With both IDs unknown, the first case above was refused for its collection. A real collection
  // is needed to reach the check of the payload.
  ASSERT_EQ(SQLITE_OK, raw.exec("INSERT INTO tolm_collection (collectionID, collectionPayloadID, "
                                "tsInstalled, tsModified) VALUES ('C','CP',1,1)"));
  EXPECT_EQ(SQLITE_CONSTRAINT,
            raw.exec("INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
                     "tsInstalled) VALUES ('C','noP',0,1)"));
  EXPECT_STREQ("cti_tolm_collection_payload: payloadID is invalid.", sqlite3_errmsg(raw.handle()));
}

TEST_F(SchemaTest, DeletingAPayloadCascadesUnlessALinkIsInstalled) {
  openStore();
  RawDb raw(support_.dbPath());
  // P is linked twice, to C1 with installState 0 and to C2 with 2, and the second link is the one
  // that blocks the delete. P also stands on both sides of the constraints and of the upgrade
  // rows, so the cascade can be checked in both directions.
  ASSERT_EQ(
      SQLITE_OK,
      raw.exec(
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('P','f','n','v','s');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('Q','f','n','v','s');"
          "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
          "tsModified) VALUES ('C1','X',1,1);"
          "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
          "tsModified) VALUES ('C2','X',1,1);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C1','P',0,1);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C2','P',2,1);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('P','Q',0);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('Q','P',1);"
          "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('P','1','k','v');"
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('A','P');"
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES "
          "('P','Z');"));
  // One string holds four counts: links of P, constraints, payload data and upgrade rows. After
  // the inserts it reads "2,2,1,2".
  const std::string everything =
      "SELECT (SELECT count(*) FROM tolm_collection_payload WHERE payloadID='P') || ',' ||"
      " (SELECT count(*) FROM tolm_payload_constraint) || ',' ||"
      " (SELECT count(*) FROM payload_data) || ',' || (SELECT count(*) FROM upgraded_payloads)";
  EXPECT_EQ(SQLITE_CONSTRAINT, raw.exec("DELETE FROM tolm_payload WHERE payloadID='P'"));
  EXPECT_STREQ("ctd_tolm_collection_payload: Payload must be marked as uninstalled before removing",
               sqlite3_errmsg(raw.handle()));
  // The refusal comes from a trigger in the middle of the delete, so SQLite must also undo what
  // the same statement had already removed.
  EXPECT_EQ("2,2,1,2", raw.scalar(everything)) << "a refused delete changes nothing";
  // Deleting the collection reaches the same installed link from the other side and is refused as
  // well.
  EXPECT_EQ(SQLITE_CONSTRAINT, raw.exec("DELETE FROM tolm_collection WHERE collectionID='C2'"));

  // Marks both links as uninstalled, which lifts the guard; the same delete then goes through.
  ASSERT_EQ(SQLITE_OK, raw.exec("UPDATE tolm_collection_payload SET installState=0"));
  ASSERT_EQ(SQLITE_OK, raw.exec("DELETE FROM tolm_payload WHERE payloadID='P'"));
  // The constraint that Q holds on P stays; everything of P goes.
  EXPECT_EQ("0,1,0,0", raw.scalar(everything));
  // The links to P are gone, but the cascade does not climb to the collections that held them.
  EXPECT_EQ("2", raw.scalar("SELECT count(*) FROM tolm_collection"));
}

TEST_F(SchemaTest, DeletingACollectionTakesItsLinksAndData) {
  openStore();
  RawDb raw(support_.dbPath());
  // The link has installState 0, so the delete at the end of the batch is not refused. The payload
  // is expected to outlive its collection.
  ASSERT_EQ(
      SQLITE_OK,
      raw.exec(
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('P','f','n','v','s');"
          "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
          "tsModified) VALUES ('C','X',1,1);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C','P',0,1);"
          "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('C','1','k','v');"
          "DELETE FROM tolm_collection WHERE collectionID='C';"));
  EXPECT_EQ("0", raw.scalar("SELECT count(*) FROM tolm_collection_payload"));
  EXPECT_EQ("0", raw.scalar("SELECT count(*) FROM collection_data"));
  EXPECT_EQ("1", raw.scalar("SELECT count(*) FROM tolm_payload"));
}

TEST_F(SchemaTest, MediaAndPdbSetsOpenWithTheirOwnTypes) {
  VASK_REQUIRE_ROOT("the data store makes the folder of each set's file");
  const std::string folder = support_.root() + "/other";
  {
    // The inner scope ends the store object before the file's bytes are read below.
    VaskiDataStore media(folder, "media.db", gMdbSchemas, false, true, kSchemaTypeMediaDb);
    ASSERT_VASK_OK(media.status);
  }
  const std::string mediaPath = folder + "/media.db";
  const std::string before = vasktest::readFileBytes(mediaPath);
  {
    // The second open fails at the first CREATE and leaves the file alone.
    VaskiDataStore media(folder, "media.db", gMdbSchemas, false, true, kSchemaTypeMediaDb);
    ASSERT_VASK_OK(media.status);
  }
  // A committed write would at least change the counter in SQLite's file header, so equal bytes
  // mean that the second open wrote nothing.
  EXPECT_EQ(before, vasktest::readFileBytes(mediaPath));
  {
    RawDb raw(mediaPath);
    EXPECT_EQ("13",
              raw.scalar("SELECT count(*) FROM sqlite_master WHERE type IN ('table','trigger')"));
  }

  {
    VaskiDataStore pdb(folder, "pdb.db", gPdbSchemas, false, true, kSchemaTypePdb);
    ASSERT_VASK_OK(pdb.status);
  }
  RawDb raw(folder + "/pdb.db");
  // The rows come from INSERT statements in the schema list itself; type 7 is the one pinned by
  // text in the first test.
  EXPECT_EQ((Rows{{"0", "Conflicts"},
                  {"1", "Upgrades"},
                  {"2", "Requires"},
                  {"3", "Required"},
                  {"4", "Critical"},
                  {"5", "Recommended"},
                  {"6", "loadPatch"},
                  {"7", "loadLangPack"}}),
            raw.rows("SELECT type, description FROM dependency_type ORDER BY type"));
  // The set holds a single version, so the file stays at 1 while the main store goes on to 2.
  EXPECT_EQ("1", raw.scalar("SELECT value FROM pcd_meta WHERE key='schema_version'"));
}

}  // namespace
