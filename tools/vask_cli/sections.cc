#include "vask_cli/sections.h"

namespace vaskcli {

Json collectionJson(const CollectionRecord& record) {
  return Json{
      {"collectionID", record.collectionID}, {"collectionPayloadID", record.collectionPayloadID},
      {"tsInstalled", record.tsInstalled},   {"installed", isoTime(record.tsInstalled)},
      {"tsModified", record.tsModified},     {"modified", isoTime(record.tsModified)}};
}

Json payloadJson(const PayloadRecord& record) {
  return Json{{"payloadID", record.payloadID},
              {"productFamily", record.productFamily},
              {"productName", record.productName},
              {"version", record.version},
              {"signature", record.signature}};
}

Json linksJson(const std::vector<Link>& links, const char* idName) {
  Json out = Json::array();
  for (const Link& link : links) {
    Json entry{{idName, link.id}};
    if (link.installState) {
      entry["installState"] = *link.installState;
      entry["state"] = stateName(*link.installState);
    } else {
      entry["installState"] = nullptr;
      entry["state"] = nullptr;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json dataJson(const std::vector<DataEntry>& entries) {
  Json out = Json::array();
  for (const DataEntry& entry : entries) {
    out.push_back(Json{{"domain", entry.domain},
                       {"key", entry.key},
                       {"value", entry.value ? Json(*entry.value) : Json(nullptr)}});
  }
  return out;
}

Table collectionFields(const CollectionRecord& record) {
  Table table;
  table.add({"collection", record.collectionID});
  table.add({"payload", record.collectionPayloadID});
  table.add({"installed", isoTime(record.tsInstalled)});
  table.add({"modified", isoTime(record.tsModified)});
  return table;
}

Table payloadFields(const PayloadRecord& record) {
  Table table;
  table.add({"payload", record.payloadID});
  table.add({"product family", record.productFamily});
  table.add({"product name", record.productName});
  table.add({"version", record.version});
  table.add({"signature", record.signature});
  return table;
}

std::string stateText(const std::optional<int>& installState) {
  if (!installState) return "-";
  if (*installState == VASK_STATE_UNINSTALLED || *installState == VASK_STATE_INSTALLED) {
    return stateName(*installState);
  }
  return "state " + std::to_string(*installState);
}

Table linksTable(const std::vector<Link>& links, const std::string& idHeading) {
  Table table({idHeading, "STATE"});
  for (const Link& link : links) table.add({link.id, stateText(link.installState)});
  return table;
}

Table dataTable(const std::vector<DataEntry>& entries) {
  Table table({"DOMAIN", "KEY", "VALUE"});
  for (const DataEntry& entry : entries) {
    table.add({std::to_string(entry.domain), entry.key, entry.value ? *entry.value : "(null)"});
  }
  return table;
}

std::string domainsText(const std::vector<int>& domains) {
  bool consecutive = domains.size() > 2;
  for (std::size_t i = 1; consecutive && i < domains.size(); ++i) {
    consecutive = domains[i] == domains[i - 1] + 1;
  }
  if (consecutive) {
    return "domains " + std::to_string(domains.front()) + " to " + std::to_string(domains.back());
  }
  std::string text = domains.size() == 1 ? "domain " : "domains ";
  for (std::size_t i = 0; i < domains.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(domains[i]);
  }
  return text;
}

}  // namespace vaskcli
