/*
 * Holds the SQL for the engine's reads and writes as pairs: one text with printf-style conversions
 * to format values into, and one with ? placeholders to bind values to, followed by the argument
 * count and kinds. Both texts take the same arguments in the same order, so one argument array can
 * serve either. bindOwn puts such an array into a prepared placeholder statement, and a closing
 * list gathers the statements so they can be walked as a whole.
 */
#include "store/engine/own_statements.h"

#include <sqlite3.h>

namespace vaski {

namespace {
constexpr ArgKind T = ArgKind::kText;
constexpr ArgKind I = ArgKind::kInt;
constexpr ArgKind L = ArgKind::kLong;
}  // namespace

// Each pair is one statement: a change to one side is a change to both.
// clang-format off
namespace own {

// A statement without arguments has count 0 and an empty kind list. Rows of equal tsInstalled come
// in no promised order.
const OwnStatement kCollections = {
    "SELECT collectionID FROM tolm_collection ORDER BY tsInstalled",
    "SELECT collectionID FROM tolm_collection ORDER BY tsInstalled", 0, {}};
// A payload linked to several collections comes out once, although each link has its own
// tsInstalled; the SQL does not say which of those times places it.
const OwnStatement kPayloadsAny = {
    "SELECT DISTINCT payloadID FROM tolm_collection_payload ORDER BY tsInstalled",
    "SELECT DISTINCT payloadID FROM tolm_collection_payload ORDER BY tsInstalled", 0, {}};
// The state is tested per link: a payload linked in state 1 by one collection and in state 2 by
// another is found under both states.
const OwnStatement kPayloadsInState = {
    "SELECT DISTINCT payloadID FROM tolm_collection_payload WHERE installState = %d ORDER BY tsInstalled",
    "SELECT DISTINCT payloadID FROM tolm_collection_payload WHERE installState = ? ORDER BY tsInstalled", 1, {I}};
// Links of equal time come in the order they were written (rowid), as a
// scan of the whole table gives them; a plan through the look-up index would
// give them in another order.
const OwnStatement kHoldersAny = {
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' ORDER BY tsInstalled, rowid",
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = ? ORDER BY tsInstalled, rowid", 1, {T}};
const OwnStatement kHoldersInState = {
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' AND installState = %d ORDER BY tsInstalled, rowid",
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = ? AND installState = ? ORDER BY tsInstalled, rowid", 2, {T, I}};
// The same payload ID is passed twice, once for direct links and once for the upgrade record. If B
// is recorded as the upgrade of A, asking for B gives the holders of A and of B, and a collection
// linked to both appears twice. Only one step of the record is followed; kRepointUpgrades can
// shorten longer chains.
const OwnStatement kAcrossUpgradesAny = {
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' OR payloadID IN (SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q') ORDER BY tsInstalled, rowid",
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = ? OR payloadID IN (SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = ?) ORDER BY tsInstalled, rowid", 2, {T, T}};
// AND binds tighter than OR, so without the parentheses the state test would cover only the
// upgraded payloads and direct holders would pass in any state.
const OwnStatement kAcrossUpgradesInState = {
    "SELECT collectionID FROM tolm_collection_payload WHERE (payloadID = '%q'  OR payloadID IN (SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q')) AND installState = %d ORDER BY tsInstalled, rowid",
    "SELECT collectionID FROM tolm_collection_payload WHERE (payloadID = ?  OR payloadID IN (SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = ?)) AND installState = ? ORDER BY tsInstalled, rowid", 3, {T, T, I}};
// No order is asked for here, unlike in kMembersInState, so callers cannot rely on one.
const OwnStatement kMembersAny = {
    "SELECT payloadID FROM tolm_collection_payload WHERE collectionID = '%q'",
    "SELECT payloadID FROM tolm_collection_payload WHERE collectionID = ?", 1, {T}};
const OwnStatement kMembersInState = {
    "SELECT payloadID FROM tolm_collection_payload WHERE collectionID = '%q' AND installState = %d ORDER BY tsInstalled",
    "SELECT payloadID FROM tolm_collection_payload WHERE collectionID = ? AND installState = ? ORDER BY tsInstalled", 2, {T, I}};
const OwnStatement kConstraintsOf = {
    "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = '%q' AND constraintType = %d",
    "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = ? AND constraintType = ?", 2, {T, I}};
const OwnStatement kCollectionDataKeys = {
    "SELECT key FROM collection_data WHERE collectionID = '%q' AND domain = %d",
    "SELECT key FROM collection_data WHERE collectionID = ? AND domain = ?", 2, {T, I}};
// Key and value come from one row, which spares a kCollectionDataValue look-up per key.
const OwnStatement kCollectionDataKeysAndValues = {
    "SELECT key,value FROM collection_data WHERE collectionID = '%q' AND domain = %d",
    "SELECT key,value FROM collection_data WHERE collectionID = ? AND domain = ?", 2, {T, I}};
const OwnStatement kPayloadDataKeys = {
    "SELECT key FROM payload_data WHERE payloadID = '%q' AND domain = %d",
    "SELECT key FROM payload_data WHERE payloadID = ? AND domain = ?", 2, {T, I}};
const OwnStatement kPayloadDataKeysAndValues = {
    "SELECT key,value FROM payload_data WHERE payloadID = '%q' AND domain = %d",
    "SELECT key,value FROM payload_data WHERE payloadID = ? AND domain = ?", 2, {T, I}};
const OwnStatement kUpgrades = {
    "SELECT payloadIDOriginal,payloadIDUpgraded FROM upgraded_payloads",
    "SELECT payloadIDOriginal,payloadIDUpgraded FROM upgraded_payloads", 0, {}};
// The integer domain sits between the two texts: args[0] is the collection, args[1] the domain and
// args[2] the key.
const OwnStatement kCollectionDataValue = {
    "SELECT value FROM collection_data WHERE collectionID = '%q' AND domain = %d AND key = '%q'",
    "SELECT value FROM collection_data WHERE collectionID = ? AND domain = ? AND key = ?", 3, {T, I, T}};
const OwnStatement kPayloadDataValue = {
    "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = '%q'",
    "SELECT value FROM payload_data WHERE payloadID = ? AND domain = ? AND key = ?", 3, {T, I, T}};
const OwnStatement kCollectionRecord = {
    "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM tolm_collection WHERE collectionID = '%q'",
    "SELECT collectionID, collectionPayloadID, tsInstalled, tsModified FROM tolm_collection WHERE collectionID = ?", 1, {T}};
const OwnStatement kPayloadRecord = {
    "SELECT payloadID, productFamily, productName, version, signature FROM tolm_payload WHERE payloadID = '%q'",
    "SELECT payloadID, productFamily, productName, version, signature FROM tolm_payload WHERE payloadID = ?", 1, {T}};

// In the order the rows were written, as a file without the look-up index
// gives them: the first installed upgrader found is the one recorded.
const OwnStatement kDeclaredOnPayload = {
    "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = '%q' AND constraintType=%d ORDER BY rowid",
    "SELECT payloadID FROM tolm_payload_constraint WHERE payloadIDb = ? AND constraintType=? ORDER BY rowid", 2, {T, I}};
// The opposite direction to kDeclaredOnPayload: this one starts from the payload that declares the
// constraint and gives the payloads it names.
const OwnStatement kDeclaredByPayload = {
    "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = '%q' AND constraintType=%d",
    "SELECT payloadIDb FROM tolm_payload_constraint WHERE payloadID = ? AND constraintType=?", 2, {T, I}};
// A row displaced by REPLACE is deleted and written afresh, so it can move within the rowid order
// that kSupersededBy reads.
const OwnStatement kRecordUpgrade = {
    "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('%q', '%q')",
    "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES (?, ?)", 2, {T, T}};
// The new ID comes first and the old one second. With A recorded as upgraded to B, the arguments
// C, B turn the record into A upgraded to C.
const OwnStatement kRepointUpgrades = {
    "UPDATE upgraded_payloads SET payloadIDUpgraded = '%q' WHERE payloadIDUpgraded = '%q'",
    "UPDATE upgraded_payloads SET payloadIDUpgraded = ? WHERE payloadIDUpgraded = ?", 2, {T, T}};
// No domain is tested, so the payload's data goes in every domain.
const OwnStatement kDeletePayloadData = {
    "DELETE FROM payload_data WHERE payloadID = '%q'",
    "DELETE FROM payload_data WHERE payloadID = ?", 1, {T}};
// Replaces a conflicting link, where kAddLink fails instead. The rewritten row can get a new
// rowid, which decides its place among links of equal tsInstalled in the holder queries.
const OwnStatement kSetLink = {
    "INSERT OR REPLACE INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) VALUES ('%q', '%q', %d, %ld)",
    "INSERT OR REPLACE INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) VALUES (?, ?, ?, ?)", 4, {T, T, I, L}};
// No row means there is no link, which callers must tell apart from a link whose state is 0.
const OwnStatement kInstallState = {
    "SELECT installState FROM tolm_collection_payload WHERE collectionID = '%q' AND payloadID = '%q'",
    "SELECT installState FROM tolm_collection_payload WHERE collectionID = ? AND payloadID = ?", 2, {T, T}};

// The payloads a payload superseded, in the upgrade record's own order.
const OwnStatement kSupersededBy = {
    "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = '%q' ORDER BY rowid",
    "SELECT payloadIDOriginal FROM upgraded_payloads WHERE payloadIDUpgraded = ? ORDER BY rowid", 1, {T}};
const OwnStatement kAddConstraint = {
    "INSERT OR REPLACE INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES ('%q', '%q', %d)",
    "INSERT OR REPLACE INTO tolm_payload_constraint (payloadID, payloadIDb, constraintType) VALUES (?, ?, ?)", 3, {T, T, I}};
const OwnStatement kDeletePayload = {
    "DELETE FROM tolm_payload WHERE payloadID = '%q'",
    "DELETE FROM tolm_payload WHERE payloadID = ?", 1, {T}};
// A plain INSERT: a conflict with an existing row is an error and leaves that row as it was.
// Changes to an existing collection go through kUpdateCollection.
const OwnStatement kAddCollection = {
    "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) VALUES ('%q', '%q', %ld, %ld)",
    "INSERT INTO tolm_collection (collectionID, collectionPayloadID, tsInstalled, tsModified) VALUES (?, ?, ?, ?)", 4, {T, T, L, L}};
// The collection ID comes last because WHERE follows SET. tsInstalled is not named, so the first
// install time survives an update.
const OwnStatement kUpdateCollection = {
    "UPDATE tolm_collection SET collectionPayloadID = '%q', tsModified = %ld WHERE collectionID = '%q'",
    "UPDATE tolm_collection SET collectionPayloadID = ?, tsModified = ? WHERE collectionID = ?", 3, {T, L, T}};
const OwnStatement kDeleteCollection = {
    "DELETE FROM tolm_collection WHERE collectionID = '%q'",
    "DELETE FROM tolm_collection WHERE collectionID = ?", 1, {T}};
// All five are texts, and bindOwn turns a null one into "(NULL)", so an absent signature is stored
// as that text and not as an SQL NULL.
const OwnStatement kAddPayloadRow = {
    "INSERT OR REPLACE INTO tolm_payload (payloadID, productFamily, productName, version, signature) VALUES ('%q', '%q', '%q', '%q', '%q')",
    "INSERT OR REPLACE INTO tolm_payload (payloadID, productFamily, productName, version, signature) VALUES (?, ?, ?, ?, ?)", 5, {T, T, T, T, T}};
const OwnStatement kAddLink = {
    "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) VALUES ('%q', '%q', %d, %ld)",
    "INSERT INTO tolm_collection_payload (collectionID, payloadID, installState, tsInstalled) VALUES (?, ?, ?, ?)", 4, {T, T, I, L}};
const OwnStatement kDeleteConstraintsOfType = {
    "DELETE FROM tolm_payload_constraint WHERE payloadID = '%q' AND constraintType = %d",
    "DELETE FROM tolm_payload_constraint WHERE payloadID = ? AND constraintType = ?", 2, {T, I}};
// The type comes before the second payload ID here, while kAddConstraint takes both IDs first and
// the type last.
const OwnStatement kDeleteConstraint = {
    "DELETE FROM tolm_payload_constraint WHERE payloadID = '%q' AND constraintType = %d AND payloadIDb = '%q'",
    "DELETE FROM tolm_payload_constraint WHERE payloadID = ? AND constraintType = ? AND payloadIDb = ?", 3, {T, I, T}};

// Point look-ups on links: whether a row is there, and up to two holders
// of a payload, in whatever order the plan reads them.
const OwnStatement kLinkAny = {
    "SELECT 1 FROM tolm_collection_payload WHERE collectionID = '%q' AND payloadID = '%q'",
    "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ? AND payloadID = ?", 2, {T, T}};
const OwnStatement kLinkInState = {
    "SELECT 1 FROM tolm_collection_payload WHERE collectionID = '%q' AND payloadID = '%q' AND installState = %d",
    "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ? AND payloadID = ? AND installState = ?", 3, {T, T, I}};
// One row answers whether the collection has members at all, so LIMIT 1 ends the scan at the
// first.
const OwnStatement kAnyMember = {
    "SELECT 1 FROM tolm_collection_payload WHERE collectionID = '%q' LIMIT 1",
    "SELECT 1 FROM tolm_collection_payload WHERE collectionID = ? LIMIT 1", 1, {T}};
// Two rows are enough to tell no holder, a single holder and several apart, without reading the
// rest: a payload with 50 holders still gives 2 rows.
const OwnStatement kTwoHoldersAny = {
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' LIMIT 2",
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = ? LIMIT 2", 1, {T}};
const OwnStatement kTwoHoldersInState = {
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = '%q' AND installState = %d LIMIT 2",
    "SELECT collectionID FROM tolm_collection_payload WHERE payloadID = ? AND installState = ? LIMIT 2", 2, {T, I}};

}  // namespace own
// clang-format on

const OwnStatement* const kAllOwnStatements[] = {
    &own::kCollections,
    &own::kPayloadsAny,
    &own::kPayloadsInState,
    &own::kHoldersAny,
    &own::kHoldersInState,
    &own::kAcrossUpgradesAny,
    &own::kAcrossUpgradesInState,
    &own::kMembersAny,
    &own::kMembersInState,
    &own::kConstraintsOf,
    &own::kCollectionDataKeys,
    &own::kCollectionDataKeysAndValues,
    &own::kPayloadDataKeys,
    &own::kPayloadDataKeysAndValues,
    &own::kUpgrades,
    &own::kCollectionDataValue,
    &own::kPayloadDataValue,
    &own::kCollectionRecord,
    &own::kPayloadRecord,
    &own::kDeclaredOnPayload,
    &own::kDeclaredByPayload,
    &own::kRecordUpgrade,
    &own::kRepointUpgrades,
    &own::kDeletePayloadData,
    &own::kSetLink,
    &own::kInstallState,
    &own::kSupersededBy,
    &own::kAddConstraint,
    &own::kDeletePayload,
    &own::kAddCollection,
    &own::kUpdateCollection,
    &own::kDeleteCollection,
    &own::kAddPayloadRow,
    &own::kAddLink,
    &own::kDeleteConstraintsOfType,
    &own::kDeleteConstraint,
    &own::kLinkAny,
    &own::kLinkInState,
    &own::kAnyMember,
    &own::kTwoHoldersAny,
    &own::kTwoHoldersInState,
};
// Binds the first count arguments by their own kinds; the statement's declared kinds are not
// consulted, so the caller must pass a matching array. Returns the first SQLite error, with
// earlier arguments left bound.
int bindOwn(sqlite3_stmt* statement, const Arg* args, int count) {
  for (int i = 0; i < count; ++i) {
    int rc = SQLITE_OK;
    switch (args[i].kind) {
      case ArgKind::kText:
        // SQLite numbers parameters from 1, hence i + 1. A null text becomes "(NULL)", which is
        // also what %q prints for null, so both texts of a pair act alike. SQLITE_STATIC makes
        // SQLite keep the pointer without copying: the text must stay alive and unchanged until
        // the statement is done with it or the parameter is bound again.
        rc = sqlite3_bind_text(statement, i + 1, args[i].text != nullptr ? args[i].text : "(NULL)",
                               -1, SQLITE_STATIC);
        break;
      case ArgKind::kInt:
        // Narrowed to int, the width %d reads in the formatted text.
        rc = sqlite3_bind_int(statement, i + 1, static_cast<int>(args[i].number));
        break;
      case ArgKind::kLong:
        // Goes through long first because %ld reads a long: where long has 32 bits, the bound
        // value is cut just as the formatted one would be.
        rc = sqlite3_bind_int64(statement, i + 1,
                                static_cast<sqlite3_int64>(static_cast<long>(args[i].number)));
        break;
    }
    if (rc != SQLITE_OK) return rc;
  }
  // Also the result for count 0, where nothing is bound; a placeholder never bound reads as NULL
  // in SQLite.
  return SQLITE_OK;
}

// Taken from the list itself, so it follows when an entry is added or removed; a statement defined
// above but not listed is not counted.
const std::size_t kOwnStatementCount = sizeof kAllOwnStatements / sizeof kAllOwnStatements[0];

}  // namespace vaski
