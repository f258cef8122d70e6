// The library's own statements, each written twice: as the format text of
// SQLite's printf dialect that the record functions are designed with, and
// as the same statement with one bound parameter for each conversion, which
// the data store compiles once per session. A test runs both forms on
// awkward values and holds their rows, codes and types alike.
#ifndef VASK_STORE_ENGINE_OWN_STATEMENTS_H_
#define VASK_STORE_ENGINE_OWN_STATEMENTS_H_

#include <cstddef>
#include <initializer_list>

#include "vask/data_store.h"

struct sqlite3_stmt;

namespace vaski {

// What one conversion of the format reads.
enum class ArgKind : unsigned char {
  kText,  // '%q': a text, bound as text ("(NULL)" for a null pointer)
  kInt,   // %d
  kLong,  // %ld
};

constexpr int kMaxOwnArgs = 5;

struct OwnStatement {
  const char* format;  // the printf-dialect text
  const char* bound;   // the same statement, "?" for each conversion
  int argCount;
  ArgKind args[kMaxOwnArgs];
};

// One value for a conversion.
struct Arg {
  ArgKind kind;
  const char* text;
  long long number;
};
inline Arg textArg(const char* text) { return {ArgKind::kText, text, 0}; }
inline Arg intArg(int number) { return {ArgKind::kInt, nullptr, number}; }
inline Arg longArg(long number) { return {ArgKind::kLong, nullptr, number}; }

namespace own {
// Queries.
extern const OwnStatement kCollections;
extern const OwnStatement kPayloadsAny;
extern const OwnStatement kPayloadsInState;
extern const OwnStatement kHoldersAny;
extern const OwnStatement kHoldersInState;
extern const OwnStatement kAcrossUpgradesAny;
extern const OwnStatement kAcrossUpgradesInState;
extern const OwnStatement kMembersAny;
extern const OwnStatement kMembersInState;
extern const OwnStatement kConstraintsOf;
extern const OwnStatement kCollectionDataKeys;
extern const OwnStatement kCollectionDataKeysAndValues;
extern const OwnStatement kPayloadDataKeys;
extern const OwnStatement kPayloadDataKeysAndValues;
extern const OwnStatement kUpgrades;
extern const OwnStatement kCollectionDataValue;
extern const OwnStatement kPayloadDataValue;
extern const OwnStatement kCollectionRecord;
extern const OwnStatement kPayloadRecord;
// Install state.
extern const OwnStatement kDeclaredOnPayload;
extern const OwnStatement kDeclaredByPayload;
extern const OwnStatement kRecordUpgrade;
extern const OwnStatement kRepointUpgrades;
extern const OwnStatement kDeletePayloadData;
extern const OwnStatement kSetLink;
extern const OwnStatement kInstallState;
// Records.
extern const OwnStatement kSupersededBy;
extern const OwnStatement kAddConstraint;
extern const OwnStatement kDeletePayload;
extern const OwnStatement kAddCollection;
extern const OwnStatement kUpdateCollection;
extern const OwnStatement kDeleteCollection;
extern const OwnStatement kAddPayloadRow;
extern const OwnStatement kAddLink;
extern const OwnStatement kDeleteConstraintsOfType;
extern const OwnStatement kDeleteConstraint;
// Point look-ups on links: one row, or two, is the answer.
extern const OwnStatement kLinkAny;
extern const OwnStatement kLinkInState;
extern const OwnStatement kAnyMember;
extern const OwnStatement kTwoHoldersAny;
extern const OwnStatement kTwoHoldersInState;
}  // namespace own

// Every statement above.
extern const OwnStatement* const kAllOwnStatements[];
extern const std::size_t kOwnStatementCount;

// Binds one value to each parameter of a statement compiled from a bound
// text, as the format's conversions would write them ('%q' writes "(NULL)"
// for a null text). SQLite's code; the texts must outlive the run.
int bindOwn(sqlite3_stmt* statement, const Arg* args, int count);

// The data store's runs of an own statement, with its values in order.
inline int runOwn(VaskiDataStore* store, const OwnStatement& statement,
                  std::initializer_list<Arg> args) {
  return store->ownNR(statement, args.begin(), static_cast<int>(args.size()));
}
inline int singleOwn(VaskiDataStore* store, const char** value, const OwnStatement& statement,
                     std::initializer_list<Arg> args) {
  return store->ownSingle(value, statement, args.begin(), static_cast<int>(args.size()));
}
inline int listOwn(VaskiDataStore* store, const char*** values, const OwnStatement& statement,
                   std::initializer_list<Arg> args) {
  return store->ownList(values, statement, args.begin(), static_cast<int>(args.size()));
}
inline int recordOwn(VaskiDataStore* store, const char** cells, int columns,
                     const OwnStatement& statement, std::initializer_list<Arg> args) {
  return store->ownRecord(cells, columns, statement, args.begin(), static_cast<int>(args.size()));
}

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_OWN_STATEMENTS_H_
