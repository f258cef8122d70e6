#include "vask_cli/payload_commands.h"

#include <algorithm>
#include <ostream>

#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

namespace {

// One constraint row seen from the payload shown: its type and the payload
// at the other end.
struct Constraint {
  int type;
  std::string other;
};

std::vector<Constraint> heldBy(StoreReader& store, const std::string& payloadID) {
  std::vector<Constraint> out;
  for (int type : kConstraintTypes) {
    for (std::string& other : store.constraints(payloadID, type)) {
      out.push_back(Constraint{type, std::move(other)});
    }
  }
  return out;
}

// The interface has no query for the constraints that name a payload as
// their target, so every payload that has a link is asked for its own.
std::vector<Constraint> heldOn(StoreReader& store, const std::string& payloadID) {
  std::vector<Constraint> out;
  for (const std::string& holder : store.payloads(VASK_STATE_ANY)) {
    for (int type : kConstraintTypes) {
      std::vector<std::string> targets = store.constraints(holder, type);
      if (std::find(targets.begin(), targets.end(), payloadID) != targets.end()) {
        out.push_back(Constraint{type, holder});
      }
    }
  }
  return out;
}

Json constraintsJson(const std::vector<Constraint>& constraints, const char* otherName) {
  Json out = Json::array();
  for (const Constraint& c : constraints) {
    out.push_back(Json{{"type", c.type}, {"kind", constraintName(c.type)}, {otherName, c.other}});
  }
  return out;
}

Table constraintsTable(const std::vector<Constraint>& constraints, const std::string& heading) {
  Table table({"TYPE", heading});
  for (const Constraint& c : constraints) table.add({constraintName(c.type), c.other});
  return table;
}

}  // namespace

std::string stateFilterName(int installState) {
  switch (installState) {
    case VASK_STATE_ANY:
      return "any";
    case VASK_STATE_UNINSTALLED:
      return "uninstalled";
    case VASK_STATE_INSTALLED:
      return "installed";
    default:
      return std::to_string(installState);
  }
}

int runPayloads(const Options& options, std::ostream& out) {
  StoreReader store;
  std::vector<PayloadRecord> records;
  for (const std::string& id : store.payloads(options.installState)) {
    // A payload removed by another process since the listing is skipped.
    if (auto record = store.payload(id)) records.push_back(*record);
  }

  if (options.json) {
    Json list = Json::array();
    for (const PayloadRecord& record : records) list.push_back(payloadJson(record));
    out << jsonText(Json{{"installState", options.installState},
                         {"state", stateFilterName(options.installState)},
                         {"payloads", list}});
    return kExitOk;
  }
  if (records.empty()) {
    out << "no payloads in state " << stateFilterName(options.installState) << '\n';
    return kExitOk;
  }
  Table table({"PAYLOAD", "FAMILY", "NAME", "VERSION", "SIGNATURE"});
  for (const PayloadRecord& r : records) {
    table.add({r.payloadID, r.productFamily, r.productName, r.version, r.signature});
  }
  table.print(out);
  return kExitOk;
}

int runPayload(const Options& options, std::ostream& out) {
  StoreReader store;
  std::optional<PayloadRecord> record = store.payload(options.id);
  if (!record) {
    throw Failure::told("there is no payload \"" + escapeText(options.id) + "\" in the store",
                        VASK_ERR_NOT_FOUND, kExitNotFound);
  }
  std::vector<Link> collections = store.payloadCollections(options.id);
  std::vector<Constraint> held = heldBy(store, options.id);
  std::vector<Constraint> heldOnIt = heldOn(store, options.id);
  std::vector<int> domains = domainsToShow(options);
  std::vector<DataEntry> data = store.payloadData(options.id, domains);
  std::vector<std::string> replaces;
  std::optional<std::string> replacedBy;
  for (Upgrade& u : store.upgrades()) {
    if (u.replacedBy == options.id) replaces.push_back(u.superseded);
    if (u.superseded == options.id) replacedBy = u.replacedBy;
  }

  if (options.json) {
    Json document = payloadJson(*record);
    document["collections"] = linksJson(collections, "collectionID");
    document["constraintsHeld"] = constraintsJson(held, "payloadIDb");
    document["constraintsHeldOn"] = constraintsJson(heldOnIt, "payloadID");
    document["data"] = dataJson(data);
    document["replaces"] = replaces;
    document["replacedBy"] = replacedBy ? Json(*replacedBy) : Json(nullptr);
    out << jsonText(document);
    return kExitOk;
  }
  payloadFields(*record).print(out);
  printSection(out, "Collections", linksTable(collections, "COLLECTION"));
  printSection(out, "Constraints it holds", constraintsTable(held, "ON"));
  printSection(out, "Constraints held on it (by payloads that have a link)",
               constraintsTable(heldOnIt, "BY"));
  printSection(out, "Data (" + domainsText(domains) + ")", dataTable(data));
  Table upgrades;
  for (const std::string& s : replaces) upgrades.add({"replaces", s});
  if (replacedBy) upgrades.add({"replaced by", *replacedBy});
  printSection(out, "Upgrades", upgrades);
  return kExitOk;
}

int runUpgrades(const Options& options, std::ostream& out) {
  StoreReader store;
  std::vector<Upgrade> upgrades = store.upgrades();

  if (options.json) {
    Json list = Json::array();
    for (const Upgrade& u : upgrades) {
      list.push_back(Json{{"superseded", u.superseded}, {"replacedBy", u.replacedBy}});
    }
    out << jsonText(Json{{"upgrades", list}});
    return kExitOk;
  }
  if (upgrades.empty()) {
    out << "no upgrades recorded\n";
    return kExitOk;
  }
  Table table({"SUPERSEDED", "REPLACED BY"});
  for (const Upgrade& u : upgrades) table.add({u.superseded, u.replacedBy});
  table.print(out);
  return kExitOk;
}

}  // namespace vaskcli
