#include "vask_cli/store_reader.h"

#include "vask_cli/output.h"
#include "vask_cli/results.h"

namespace vaskcli {

namespace {

std::string quoted(const std::string& id) { return "\"" + escapeText(id) + "\""; }

std::string text(const char* value) { return value ? value : ""; }

// A one-column result list; VASK_ERR_NOT_FOUND is the empty answer.
std::vector<std::string> oneColumn(int rc, const char** list, const std::string& doing) {
  if (rc == VASK_ERR_NOT_FOUND) return {};
  if (rc != VASK_OK) throw Failure(doing, rc);
  std::vector<std::string> out;
  for (; list && *list; ++list) out.emplace_back(*list);
  return out;
}

// A flat key, value list. Keys are never NULL while values may be, so the
// list is walked by pairs: a null key ends it, a null value does not.
void appendPairs(int rc, const char** list, int domain, const std::string& doing,
                 std::vector<DataEntry>& out) {
  if (rc == VASK_ERR_NOT_FOUND) return;
  if (rc != VASK_OK) throw Failure(doing, rc);
  for (; list && list[0]; list += 2) {
    DataEntry entry;
    entry.domain = domain;
    entry.key = list[0];
    if (list[1]) entry.value = std::string(list[1]);
    out.push_back(std::move(entry));
  }
}

}  // namespace

StoreReader::StoreReader() {
  vaskSession* session = nullptr;
  int rc = vaskOpenSessionNoCreate(&session);
  if (rc == VASK_ERR_NOT_FOUND) {
    throw Failure::told("there is no store: its database file does not exist", rc, kExitNoStore);
  }
  if (rc != VASK_OK || session == nullptr) throw Failure("cannot open the store", rc);
  session_ = session;
}

StoreReader::~StoreReader() {
  // Nothing here writes, so there is nothing to keep; the results of the
  // end of a read have nothing to report.
  vaskSessionRollback(session_);
  vaskCloseSession(session_);
}

std::vector<std::string> StoreReader::collections() {
  const char** list = nullptr;
  int rc = vaskGetCollections(session_, &list);
  return oneColumn(rc, list, "cannot list the collections");
}

std::optional<CollectionRecord> StoreReader::collection(const std::string& collectionID) {
  VaskCollectionInfo info{};
  int rc = vaskGetCollection(session_, collectionID.c_str(), &info);
  if (rc == VASK_ERR_NOT_FOUND) return std::nullopt;
  if (rc != VASK_OK) throw Failure("cannot read the collection " + quoted(collectionID), rc);
  return CollectionRecord{text(info.collectionID), text(info.collectionPayloadID), info.tsInstalled,
                          info.tsModified};
}

std::vector<std::string> StoreReader::payloads(int installState) {
  const char** list = nullptr;
  int rc = vaskGetPayloads(session_, installState, &list);
  return oneColumn(rc, list, "cannot list the payloads");
}

std::optional<PayloadRecord> StoreReader::payload(const std::string& payloadID) {
  VaskPayloadInfo info{};
  int rc = vaskGetPayload(session_, payloadID.c_str(), &info);
  if (rc == VASK_ERR_NOT_FOUND) return std::nullopt;
  if (rc != VASK_OK) throw Failure("cannot read the payload " + quoted(payloadID), rc);
  return PayloadRecord{text(info.payloadID), text(info.productFamily), text(info.productName),
                       text(info.version), text(info.signature)};
}

std::optional<int> StoreReader::installState(const std::string& collectionID,
                                             const std::string& payloadID) {
  int state = 0;
  int rc = vaskGetInstallState(session_, collectionID.c_str(), payloadID.c_str(), &state);
  if (rc == VASK_ERR_NOT_FOUND) return std::nullopt;
  if (rc != VASK_OK) {
    throw Failure(
        "cannot read the install state of " + quoted(payloadID) + " in " + quoted(collectionID),
        rc);
  }
  return state;
}

std::vector<Link> StoreReader::collectionPayloads(const std::string& collectionID) {
  const char** list = nullptr;
  int rc = vaskGetCollectionPayloads(session_, VASK_STATE_ANY, collectionID.c_str(), &list);
  std::vector<Link> links;
  for (std::string& payloadID :
       oneColumn(rc, list, "cannot list the payloads of " + quoted(collectionID))) {
    std::optional<int> state = installState(collectionID, payloadID);
    links.push_back(Link{std::move(payloadID), state});
  }
  return links;
}

std::vector<Link> StoreReader::payloadCollections(const std::string& payloadID) {
  const char** list = nullptr;
  int rc = vaskGetPayloadCollections(session_, VASK_STATE_ANY, payloadID.c_str(), &list);
  std::vector<Link> links;
  for (std::string& collectionID :
       oneColumn(rc, list, "cannot list the collections of " + quoted(payloadID))) {
    std::optional<int> state = installState(collectionID, payloadID);
    links.push_back(Link{std::move(collectionID), state});
  }
  return links;
}

std::vector<std::string> StoreReader::constraints(const std::string& payloadID,
                                                  int constraintType) {
  const char** list = nullptr;
  int rc = vaskGetPayloadConstraint(session_, payloadID.c_str(), constraintType, &list);
  return oneColumn(
      rc, list,
      "cannot read the " + constraintName(constraintType) + " constraints of " + quoted(payloadID));
}

std::vector<DataEntry> StoreReader::collectionData(const std::string& collectionID,
                                                   const std::vector<int>& domains) {
  std::vector<DataEntry> entries;
  for (int domain : domains) {
    const char** list = nullptr;
    int rc = vaskGetCollectionDataKeysAndValues(session_, collectionID.c_str(), domain, &list);
    appendPairs(
        rc, list, domain,
        "cannot read the data of " + quoted(collectionID) + " in domain " + std::to_string(domain),
        entries);
  }
  return entries;
}

std::vector<DataEntry> StoreReader::payloadData(const std::string& payloadID,
                                                const std::vector<int>& domains) {
  std::vector<DataEntry> entries;
  for (int domain : domains) {
    const char** list = nullptr;
    int rc = vaskGetPayloadDataKeysAndValues(session_, payloadID.c_str(), domain, &list);
    appendPairs(
        rc, list, domain,
        "cannot read the data of " + quoted(payloadID) + " in domain " + std::to_string(domain),
        entries);
  }
  return entries;
}

std::vector<Upgrade> StoreReader::upgrades() {
  const char** list = nullptr;
  int rc = vaskGetUpgradedPayloadsKeysAndValues(session_, &list);
  if (rc == VASK_ERR_NOT_FOUND) return {};
  if (rc != VASK_OK) throw Failure("cannot read the upgrade record", rc);
  std::vector<Upgrade> out;
  // Both columns are NOT NULL, so pairs end at the first null entry.
  for (; list && list[0] && list[1]; list += 2) out.push_back(Upgrade{list[0], list[1]});
  return out;
}

std::string stateName(int installState) {
  switch (installState) {
    case VASK_STATE_UNINSTALLED:
      return "uninstalled";
    case VASK_STATE_INSTALLED:
      return "installed";
    default:
      return "unknown";
  }
}

std::string constraintName(int constraintType) {
  switch (constraintType) {
    case VASK_CONSTRAINT_CONFLICTS:
      return "conflicts";
    case VASK_CONSTRAINT_UPGRADES:
      return "upgrades";
    case VASK_CONSTRAINT_REQUIRES:
      return "requires";
    default:
      return "type " + std::to_string(constraintType);
  }
}

}  // namespace vaskcli
