#include "vask_cli/payload_commands.h"

#include <ostream>

#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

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
  std::vector<PayloadRecord> records = store.payloads(options.installState);

  if (options.json) {
    JsonWriter document(out);
    document.member("installState", options.installState);
    document.member("state", stateFilterName(options.installState));
    document.beginList("payloads");
    for (const PayloadRecord& r : records) {
      document.beginRecord();
      document.field("payloadID", r.payloadID);
      document.field("productFamily", r.productFamily);
      document.field("productName", r.productName);
      document.field("version", r.version);
      document.field("signature", r.signature);
      document.endRecord();
    }
    document.endList();
    document.end();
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
  std::optional<PayloadView> view = store.payload(options.id);
  if (!view) {
    throw Failure::told("there is no payload \"" + escapeText(options.id) + "\" in the store",
                        VASK_ERR_NOT_FOUND, kExitNotFound);
  }
  std::vector<DataEntry> data = inDomains(std::move(view->data), options.domains);

  if (options.json) {
    Json document = payloadJson(view->record);
    document["collections"] = linksJson(view->links, End::kCollection);
    document["constraintsHeld"] = constraintsJson(view->held, End::kPayload);
    document["constraintsHeldOn"] = constraintsJson(view->heldOnIt, End::kCollection);
    document["data"] = dataJson(data);
    document["replaces"] = view->replaces;
    document["replacedBy"] = view->replacedBy ? Json(*view->replacedBy) : Json(nullptr);
    out << jsonText(document);
    return kExitOk;
  }
  payloadFields(view->record).print(out);
  printSection(out, "Collections", linksTable(view->links, End::kCollection));
  printSection(out, "Constraints it holds", constraintsTable(view->held, End::kPayload));
  printSection(out, "Constraints held on it", constraintsTable(view->heldOnIt, End::kCollection));
  printSection(out, "Data (" + domainsText(options.domains) + ")", dataTable(data));
  Table upgrades;
  for (const std::string& s : view->replaces) upgrades.add({"replaces", s});
  if (view->replacedBy) upgrades.add({"replaced by", *view->replacedBy});
  printSection(out, "Upgrades", upgrades);
  return kExitOk;
}

int runUpgrades(const Options& options, std::ostream& out) {
  StoreReader store;
  std::vector<Upgrade> upgrades = store.upgrades();

  if (options.json) {
    Json list = Json::array();
    for (const Upgrade& u : upgrades) list.push_back(upgradeJson(u));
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
