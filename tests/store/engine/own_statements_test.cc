// The library's own statements: each bound form is its format text with a
// parameter for each conversion, and both forms give the same rows, codes,
// types and stored values on awkward inputs. The data store keeps them
// compiled, holds no lock between runs and closes cleanly.
#include "store/engine/own_statements.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "store/interface/session.h"
#include "support/raw_db.h"
#include "support/record_session.h"
#include "support/result_codes.h"
#include "vask/schemas.h"

namespace {

using vaski::Arg;
using vaski::ArgKind;
using vaski::OwnStatement;

// The conversions of a format, in order; false for anything but '%q'
// between quotes, %d and %ld.
bool conversionsOf(const char* format, std::vector<ArgKind>& kinds, std::string& asBound) {
  // Walks the format once, building the bound text and the list of kinds side by side. For "a =
  // '%q' AND b = %d" it gives "a = ? AND b = ?" with the kinds {kText, kInt}. Both outputs are
  // appended to, so the caller passes them in empty.
  for (const char* c = format; *c != '\0'; ++c) {
    // The quotes are matched together with %q and go with it: SQLite reads '?' between quotes as a
    // one-letter text, not as a parameter.
    if (std::strncmp(c, "'%q'", 4) == 0) {
      kinds.push_back(ArgKind::kText);
      asBound += '?';
      // Three here and one from the loop's own step pass the four characters of '%q'.
      c += 3;
    } else if (std::strncmp(c, "%ld", 3) == 0) {
      kinds.push_back(ArgKind::kLong);
      asBound += '?';
      c += 2;
    } else if (std::strncmp(c, "%d", 2) == 0) {
      kinds.push_back(ArgKind::kInt);
      asBound += '?';
      c += 1;
    } else if (*c == '%' || *c == '?') {
      // A %q without its quotes ends here too. A ? already in the format is refused because the
      // bound form would then hold a parameter that no argument fills.
      return false;
    } else {
      asBound += *c;
    }
  }
  return true;
}

TEST(OwnStatements, EachBoundFormIsItsFormatWithAParameterPerConversion) {
  // Keeps the loop below from passing on a list that has become empty or short.
  ASSERT_GT(vaski::kOwnStatementCount, 30u);
  for (std::size_t i = 0; i < vaski::kOwnStatementCount; ++i) {
    const OwnStatement& own = *vaski::kAllOwnStatements[i];
    std::vector<ArgKind> kinds;
    std::string asBound;
    // Fatal, because after a refusal kinds and asBound hold just the part read so far and
    // comparing them would say nothing.
    ASSERT_TRUE(conversionsOf(own.format, kinds, asBound)) << own.format;
    EXPECT_EQ(asBound, own.bound) << own.format;
    // Fatal as well: the next line indexes kinds up to argCount, so the two counts have to agree
    // first.
    ASSERT_EQ(static_cast<int>(kinds.size()), own.argCount) << own.format;
    for (int a = 0; a < own.argCount; ++a) EXPECT_TRUE(kinds[a] == own.args[a]) << own.format;
    // The statement-kind tests read the first characters: the format's own.
    EXPECT_EQ(nullptr, std::memchr(own.format, '%', 7)) << own.format;
  }
}

// The format text as sqlite3_vmprintf makes it, one conversion at a time.
std::string formatted(const OwnStatement& own, const Arg* args) {
  // The arguments come as an array and not as a variable argument list, so the text is put
  // together piece by piece. The quotes around %q are copied as ordinary characters and %q doubles
  // the quotes inside the value, so '%q' with it's becomes 'it''s'.
  std::string out;
  int next = 0;
  for (const char* c = own.format; *c != '\0'; ++c) {
    if (*c != '%') {
      out += *c;
      continue;
    }
    char* piece = nullptr;
    if (std::strncmp(c, "%q", 2) == 0) {
      // A null text comes out of %q as (NULL), which inside the quotes is a plain six-letter text
      // and not SQL's NULL.
      piece = sqlite3_mprintf("%q", args[next++].text);
      c += 1;
    } else if (std::strncmp(c, "%ld", 3) == 0) {
      // The variable argument must have the width its conversion reads, hence the cast to long
      // here and to int below.
      piece = sqlite3_mprintf("%ld", static_cast<long>(args[next++].number));
      c += 2;
    } else {
      // Whatever else starts with % is taken as %d. That holds for the library's formats because
      // the test above refuses other conversions, and a new plain text in the order test below
      // must keep to %q, %ld and %d too.
      piece = sqlite3_mprintf("%d", static_cast<int>(args[next++].number));
      c += 1;
    }
    out += piece;
    sqlite3_free(piece);
  }
  return out;
}

// Every row's cells with their types, the step's code, the changes made and
// then every table's rows with the type of each stored value.
std::vector<std::string> outcome(sqlite3* db, sqlite3_stmt* statement) {
  // Runs the statement to its end and takes it over: it is finalized here, so the caller must not
  // touch it afterwards. An integer 5 is written as "1:5|" and a NULL as "5:<null>|", so a value
  // that kept its text but changed its type still shows as a difference.
  std::vector<std::string> out;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // The type is read before the text, since sqlite3_column_text may convert the value and the
      // type is undefined after that. The byte count is asked after the text, so it is the length
      // of that very text, and a zero byte inside would not cut it short.
      const int type = sqlite3_column_type(statement, i);
      const unsigned char* text = sqlite3_column_text(statement, i);
      row += std::to_string(type) + ":" +
             (text ? std::string(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, i)))
                   : "<null>") +
             "|";
    }
    out.push_back(row);
  }
  // After a SELECT, sqlite3_changes still gives the count of the last write on that connection.
  // The two sides agree even so, because both connections ran the same statements before.
  out.push_back("step " + std::to_string(step) + " changes " + std::to_string(sqlite3_changes(db)));
  // Finalized before the tables are read, so the statement has let go of its cursors by the time
  // the caller rolls back.
  sqlite3_finalize(statement);
  for (const char* table :
       {"tolm_collection", "tolm_payload", "tolm_collection_payload", "tolm_payload_constraint",
        "collection_data", "payload_data", "upgraded_payloads"}) {
    // Ordering by rowid makes the comparison independent of the access path SQLite picks, and
    // shows a row that was written under another rowid.
    for (const auto& row : vasktest::rowsOn(
             db, std::string("SELECT *, typeof(rowid) FROM ") + table + " ORDER BY rowid")) {
      // The table's name leads the line, so equal rows in two tables cannot be taken for each
      // other.
      std::string line = table;
      for (const std::string& cell : row) line += " " + cell;
      out.push_back(line);
    }
  }
  return out;
}

// Fourteen texts, as many as the rounds of the comparison below. "%q%d%s" would show a value being
// read as a format, and the bytes ff fe 80 are not valid UTF-8. The null pointer stands beside
// "(NULL)" because the formatted text makes them the same value, and the bound form has to do so
// too.
const char* const kTexts[] = {"",
                              "P",
                              "C1",
                              "it's",
                              "'",
                              "''",
                              "%",
                              "%q%d%s",
                              "(NULL)",
                              nullptr,
                              "\xff\xfe\x80",
                              "a\"b",
                              "x'); DROP TABLE tolm_payload; --",
                              " spaced "};
const int kInts[] = {0, 1, 2, -1, 4, INT_MIN, INT_MAX};
// LONG_MAX and LONG_MIN do not fit an int where long has 64 bits, so a kLong argument narrowed on
// its way to the parameter gives a different row.
const long kLongs[] = {0, 1, -1, 1700000000, LONG_MAX, LONG_MIN};

// A store in memory: the schema, and rows holding awkward values too.
sqlite3* sampleStore() {
  sqlite3* db = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
  for (const char*** version = gVaskSchemas; *version != nullptr; ++version) {
    for (const char** text = *version; *text != nullptr; ++text) {
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, *text, nullptr, nullptr, nullptr)) << *text;
    }
  }
  EXPECT_EQ(
      SQLITE_OK,
      sqlite3_exec(
          db,
          "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
          "tsModified) VALUES ('C1', 'it''s', 5, 6);"
          "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, "
          "tsModified) VALUES ('it''s', '%', 5, 7);"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('P', 'f', 'n', '1', 's');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('it''s', 'f', 'n', '1', 's');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('%', 'f', 'n', '1', 's');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES (CAST(X'fffe80' AS TEXT), 'f', 'n', "
          "'1', 's');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('(NULL)', 'f', 'n', '1', 's');"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C1', 'P', 2, 9);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C1', 'it''s', 0, 9);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('it''s', '%', 4, 8);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C1', '(NULL)', -1, 9);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('P', 'it''s', 0);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('it''s', 'P', 1);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('%', 'P', 2147483647);"
          "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('C1', '2', "
          "'it''s', NULL);"
          "INSERT INTO collection_data (collectionID, domain, key, value) VALUES ('C1', "
          "'-2147483648', '%', 'v');"
          "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('P', '0', 'k', 'v');"
          "INSERT INTO payload_data (payloadID, domain, key, value) VALUES ('(NULL)', '1', "
          "'(NULL)', 'w');"
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('it''s', "
          "'P');",
          nullptr, nullptr, nullptr));
  return db;
}

TEST(OwnStatements, BothFormsAnswerAlikeOnAwkwardValues) {
  // One store for each form, so that what one form writes is never seen by the other.
  sqlite3* formattedDb = sampleStore();
  sqlite3* boundDb = sampleStore();
  // With fourteen rounds a text in first place takes each of the fourteen texts once, while the
  // seven integers come round twice.
  constexpr int kRounds = 14;
  int compared = 0;
  for (std::size_t s = 0; s < vaski::kOwnStatementCount; ++s) {
    const OwnStatement& own = *vaski::kAllOwnStatements[s];
    for (int round = 0; round < (own.argCount == 0 ? 1 : kRounds); ++round) {
      Arg args[vaski::kMaxOwnArgs] = {};
      std::string shown;
      for (int a = 0; a < own.argCount; ++a) {
        // The step of three gives neighbouring arguments different values. In round 0 three texts
        // are "", "it's" and "%", at places 0, 3 and 6; in round 12 the second one is at 15, which
        // wraps to 1, "P".
        const int pick = round + 3 * a;
        switch (own.args[a]) {
          case ArgKind::kText:
            args[a] = vaski::textArg(kTexts[pick % std::size(kTexts)]);
            // The null pointer is spelled out because adding it to a std::string is undefined. The
            // string serves the failure message alone.
            shown += std::string(" '") + (args[a].text ? args[a].text : "nullptr") + "'";
            break;
          case ArgKind::kInt:
            args[a] = vaski::intArg(kInts[pick % std::size(kInts)]);
            shown += " " + std::to_string(args[a].number);
            break;
          case ArgKind::kLong:
            args[a] = vaski::longArg(kLongs[pick % std::size(kLongs)]);
            shown += " " + std::to_string(args[a].number);
            break;
        }
      }
      // Each round runs inside a transaction that is rolled back at its end, so a DELETE in one
      // round leaves the sample rows in place for the next.
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(formattedDb, "BEGIN", nullptr, nullptr, nullptr));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(boundDb, "BEGIN", nullptr, nullptr, nullptr));
      const std::string text = formatted(own, args);
      sqlite3_stmt* byText = nullptr;
      const int preparedText = sqlite3_prepare_v2(formattedDb, text.c_str(), -1, &byText, nullptr);
      sqlite3_stmt* byBinding = nullptr;
      const int preparedBound = sqlite3_prepare_v2(boundDb, own.bound, -1, &byBinding, nullptr);
      // Failing to compile is an answer too: both forms must give the same code. Such a pair is
      // not run and does not add to compared.
      EXPECT_EQ(preparedText, preparedBound) << text;
      if (preparedText == SQLITE_OK && preparedBound == SQLITE_OK) {
        EXPECT_EQ(SQLITE_OK, vaski::bindOwn(byBinding, args, own.argCount)) << own.bound;
        EXPECT_EQ(outcome(formattedDb, byText), outcome(boundDb, byBinding))
            << own.format << " with" << shown;
        ++compared;
      }
      sqlite3_exec(formattedDb, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_exec(boundDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  // Shows that the statements really ran. Thirty-one statements with arguments would give 31 * 14
  // = 434 comparisons, so a schema on which many no longer compile falls below the limit.
  EXPECT_GT(compared, 400);
  sqlite3_close(formattedDb);
  sqlite3_close(boundDb);
}

// Where a statement writes out an order, it is the order the plainer text
// gives on a file without the look-up indexes: rows with equal keys, or of
// equal time, in the order they were written.
TEST(OwnStatements, WrittenOutOrdersAreThoseOfTheFileWithoutIndexes) {
  sqlite3* db = sampleStore();
  ASSERT_EQ(
      SQLITE_OK,
      sqlite3_exec(
          db,
          "INSERT INTO tolm_collection (collectionID, collectionPayloadID) VALUES "
          "('C3', ''), ('C0', ''), ('C2', ''), ('B', ''), ('A', '');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('X2', 'f', 'n', '1', 's');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('X1', 'f', 'n', '1', 's');"
          "INSERT INTO tolm_payload (payloadID, productFamily, productName, version, signature) "
          "VALUES ('X3', 'f', 'n', '1', 's');"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('X2', 'P', 1);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('X3', 'P', 0);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('X1', 'P', 1);"
          "INSERT INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES "
          "('X3', 'P', 1);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C3', 'P', 2, 9);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C0', 'X2', 2, 9);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('C2', 'P', 0, 9);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('B', 'X1', 2, 9);"
          "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, "
          "tsInstalled) VALUES ('A', 'P', 2, 3);"
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('X2', 'P');"
          "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('X1', "
          "'P');",
          nullptr, nullptr, nullptr));
  struct Case {
    const OwnStatement* own;
    const char* plain;
  };
  const Case cases[] = {
      {&vaski::own::kHoldersAny,
       "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' ORDER BY "
       "tsInstalled"},
      {&vaski::own::kHoldersInState,
       "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' AND "
       "installState = %d ORDER BY tsInstalled"},
      {&vaski::own::kAcrossUpgradesAny,
       "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' OR payloadID IN "
       "(SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q') ORDER "
       "BY tsInstalled"},
      {&vaski::own::kAcrossUpgradesInState,
       "SELECT collectionID FROM tolm_collection_payload WHERE (payloadID = '%q'  OR payloadID "
       "IN (SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q')) AND "
       "installState = %d ORDER BY tsInstalled"},
      {&vaski::own::kDeclaredOnPayload,
       "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = '%q' AND "
       "constraintType=%d"},
      {&vaski::own::kSupersededBy,
       "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q'"},
  };
  for (const Case& c : cases) {
    for (int state : {0, 1, 2}) {
      Arg args[vaski::kMaxOwnArgs];
      for (int a = 0; a < c.own->argCount; ++a) {
        args[a] = c.own->args[a] == ArgKind::kText ? vaski::textArg("P") : vaski::intArg(state);
      }
      const OwnStatement plain = {c.plain, "", c.own->argCount, {}};
      sqlite3_stmt* ours = nullptr;
      sqlite3_stmt* theirs = nullptr;
      ASSERT_EQ(SQLITE_OK,
                sqlite3_prepare_v2(db, formatted(*c.own, args).c_str(), -1, &ours, nullptr));
      ASSERT_EQ(SQLITE_OK,
                sqlite3_prepare_v2(db, formatted(plain, args).c_str(), -1, &theirs, nullptr));
      const std::vector<std::string> expected = outcome(db, theirs);
      EXPECT_EQ(expected, outcome(db, ours)) << c.own->format << " with " << state;
    }
  }
  sqlite3_close(db);
}

class KeptStatementsTest : public vasktest::OpenSessionTest {
 protected:
  int compiled() {
    // sqlite3_next_stmt starts at the connection's first statement when given null, and goes
    // through those prepared and not yet finalized, whether or not they are running.
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db(), s)) {
      ++n;
    }
    return n;
  }
};

TEST_F(KeptStatementsTest, StayCompiledHoldNoLockAndGoAtClose) {
  ASSERT_VASK_OK(vaskAddCollection(session_, "C", "cp"));
  addPayload("C", "P");
  // Committed first, so that the lock check further down is about statements left mid-run and not
  // about writes still pending.
  ASSERT_VASK_OK(vaskSessionCommit(session_));
  const char** list = nullptr;
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, VASK_STATE_ANY, "C", &list));
  // Counted after the question has been asked once, so the compiling it needs is already in the
  // number.
  const int kept = compiled();
  EXPECT_GT(kept, 0);
  ASSERT_VASK_OK(vaskGetCollectionPayloads(session_, VASK_STATE_ANY, "C", &list));
  EXPECT_EQ(kept, compiled()) << "asked again, the same statement runs";

  // No statement of the session is left mid-run: another connection may
  // take the write lock at once.
  vasktest::RawDb other(support_.dbPath());
  // With no waiting time a held lock answers SQLITE_BUSY at once, where a wait could hide a lock
  // that is let go a little later.
  sqlite3_busy_timeout(other.handle(), 0);
  // Outside WAL mode an exclusive transaction is refused even while another connection merely
  // reads, so this also catches a SELECT that was stepped but never reset.
  EXPECT_EQ(SQLITE_OK, other.exec("BEGIN EXCLUSIVE; DELETE FROM payload_data; COMMIT"));

  EXPECT_VASK_OK(session_->store->dbClose()) << "a statement left behind makes the close busy";
  EXPECT_EQ(nullptr, session_->store->db);
}

}  // namespace
