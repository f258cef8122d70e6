// Write side of the install record: collections, payloads, their links and
// constraints. The triggers of the schema cascade and guard the deletions.
#include <ctime>
#include <new>

#include "store/engine/own_statements.h"
#include "store/engine/own_steps.h"
#include "store/interface/guarded.h"
#include "store/interface/session.h"
#include "vask/data_store.h"
#include "vask/vask.h"

namespace {

using vaski::intArg;
using vaski::longArg;
using vaski::textArg;
namespace own = vaski::own;

int addConstraint(VaskiDataStore* store, const char* payloadID, int constraintType,
                  const char* payloadIDb) {
  return vaski::runOwn(store, own::kAddConstraint,
                       {textArg(payloadID), textArg(payloadIDb), intArg(constraintType)});
}

// Adds one constraint of `constraintType` for each entry of a null-terminated
// list (a null list is empty); stops at the first failure.
int addConstraints(VaskiDataStore* store, const char* payloadID, int constraintType,
                   const char** others) {
  if (others == nullptr) return VASK_OK;
  for (const char** other = others; *other != nullptr; ++other) {
    const int rc = addConstraint(store, payloadID, constraintType, *other);
    if (rc != VASK_OK) return rc;
  }
  return VASK_OK;
}

int deletePayloadRow(VaskiDataStore* store, const char* payloadID) {
  return vaski::runOwn(store, own::kDeletePayload, {textArg(payloadID)});
}

}  // namespace

extern "C" {

int vaskAddCollection(vaskSession* session, const char* collectionID,
                      const char* collectionPayloadID) {
  if (session == nullptr || collectionID == nullptr || collectionPayloadID == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    const long now = static_cast<long>(time(nullptr));
    const int rc = vaski::runOwn(
        store, own::kAddCollection,
        {textArg(collectionID), textArg(collectionPayloadID), longArg(now), longArg(now)});
    if (rc != VASK_ERR_CONSTRAINT) return rc;
    // The collection exists: keep its first add time.
    return vaski::runOwn(store, own::kUpdateCollection,
                         {textArg(collectionPayloadID), longArg(now), textArg(collectionID)});
  });
}

int vaskRemoveCollection(vaskSession* session, const char* collectionID) {
  if (session == nullptr || collectionID == nullptr) return VASK_ERR_INVALID_ARG;
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    // All members are read first: removing a payload takes its links.
    const int rc = vaski::forEachText(
        store, own::kMembersAny, {textArg(collectionID)}, [&](const char* member) {
          int holders = 0;
          int found = vaski::countRows(store, 2, &holders, own::kTwoHoldersAny, {textArg(member)});
          if (found != VASK_OK) return found;
          if (holders == 0) return VASK_ERR_NOT_FOUND;
          if (holders > 1) return VASK_OK;  // held elsewhere too
          // A payload that superseded others stays until it is removed
          // itself, which takes the superseded ones with it.
          found = vaski::rowExists(store, own::kSupersededBy, {textArg(member)});
          return found == VASK_ERR_NOT_FOUND ? deletePayloadRow(store, member) : found;
        });
    if (rc != VASK_OK) return rc;
    return vaski::runOwn(store, own::kDeleteCollection, {textArg(collectionID)});
  });
}

int vaskAddPayload(vaskSession* session, const char* collectionID, const char* payloadID,
                   const char* productFamily, const char* productName, const char* version,
                   const char* signature, const char** conflicts, const char** upgrades) {
  if (session == nullptr || collectionID == nullptr || payloadID == nullptr ||
      productFamily == nullptr || productName == nullptr || version == nullptr ||
      signature == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    int rc = vaski::runOwn(store, own::kAddPayloadRow,
                           {textArg(payloadID), textArg(productFamily), textArg(productName),
                            textArg(version), textArg(signature)});
    if (rc != VASK_OK) return rc;
    const long now = static_cast<long>(time(nullptr));
    rc = vaski::runOwn(
        store, own::kAddLink,
        {textArg(collectionID), textArg(payloadID), intArg(VASK_STATE_UNINSTALLED), longArg(now)});
    // A refused link (it exists already, or the collection does not) still
    // lets the payload and its constraints be written.
    if (rc != VASK_OK && rc != VASK_ERR_CONSTRAINT) return rc;
    rc = addConstraints(store, payloadID, VASK_CONSTRAINT_CONFLICTS, conflicts);
    if (rc != VASK_OK) return rc;
    return addConstraints(store, payloadID, VASK_CONSTRAINT_UPGRADES, upgrades);
  });
}

int vaskRemovePayload(vaskSession* session, const char* payloadID) {
  if (session == nullptr || payloadID == nullptr) return VASK_ERR_INVALID_ARG;
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    // The payloads it superseded go with it, in the record's own order.
    const int rc = vaski::forEachText(store, own::kSupersededBy, {textArg(payloadID)},
                                      [&](const char* original) {
                                        const int deleted = deletePayloadRow(store, original);
                                        return deleted == VASK_ERR_NOT_FOUND ? VASK_OK : deleted;
                                      });
    if (rc != VASK_OK) return rc;
    return deletePayloadRow(store, payloadID);
  });
}

int vaskAddPayloadConstraint(vaskSession* session, const char* payloadID, int constraintType,
                             const char* payloadIDb) {
  if (session == nullptr || payloadID == nullptr || payloadIDb == nullptr) {
    return VASK_ERR_INVALID_ARG;
  }
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    return addConstraint(store, payloadID, constraintType, payloadIDb);
  });
}

int vaskRemovePayloadConstraint(vaskSession* session, const char* payloadID, int constraintType,
                                const char* payloadIDb) {
  if (session == nullptr || payloadID == nullptr) return VASK_ERR_INVALID_ARG;
  return vaski::onStore(session, [&](VaskiDataStore* store) {
    if (payloadIDb == nullptr) {
      return vaski::runOwn(store, own::kDeleteConstraintsOfType,
                           {textArg(payloadID), intArg(constraintType)});
    }
    return vaski::runOwn(store, own::kDeleteConstraint,
                         {textArg(payloadID), intArg(constraintType), textArg(payloadIDb)});
  });
}

}  // extern "C"
