#include "vask_cli/sections.h"

#include <cerrno>
#include <cstdlib>

namespace vaskcli {

namespace {

Json timeJson(const std::optional<std::int64_t>& seconds) {
  return seconds ? Json(isoTime(*seconds)) : Json(nullptr);
}

Json secondsJson(const std::optional<std::int64_t>& seconds) {
  return seconds ? Json(*seconds) : Json(nullptr);
}

void addLinkState(Json& entry, const Link& link) {
  entry["installState"] = link.installState;
  entry["state"] = stateName(link.installState);
  entry["tsChanged"] = secondsJson(link.tsInstalled);
  entry["changed"] = timeJson(link.tsInstalled);
}

std::string constraintText(std::int64_t type) {
  std::string name = constraintName(type);
  return name == "unknown" ? "type " + std::to_string(type) : name;
}

}  // namespace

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

Json linkJson(const Link& link) {
  Json entry{{"collectionID", link.collectionID}, {"payloadID", link.payloadID}};
  addLinkState(entry, link);
  return entry;
}

Json linksJson(const std::vector<Link>& links, End shown) {
  Json out = Json::array();
  for (const Link& link : links) {
    Json entry = shown == End::kCollection ? Json{{"collectionID", link.collectionID}}
                                           : Json{{"payloadID", link.payloadID}};
    addLinkState(entry, link);
    out.push_back(std::move(entry));
  }
  return out;
}

Json constraintJson(const Constraint& c) {
  return Json{{"payloadID", c.payloadID},
              {"payloadIDb", c.payloadIDb},
              {"type", c.type},
              {"kind", constraintName(c.type)}};
}

Json constraintsJson(const std::vector<Constraint>& constraints, End other) {
  Json out = Json::array();
  for (const Constraint& c : constraints) {
    Json entry{{"type", c.type}, {"kind", constraintName(c.type)}};
    if (other == End::kPayload) {
      entry["payloadIDb"] = c.payloadIDb;
    } else {
      entry["payloadID"] = c.payloadID;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json upgradeJson(const Upgrade& upgrade) {
  return Json{{"superseded", upgrade.superseded}, {"replacedBy", upgrade.replacedBy}};
}

Json domainJson(const std::string& domain) {
  // Only the canonical form is a number, so the text reads back exactly.
  errno = 0;
  char* end = nullptr;
  long long number = std::strtoll(domain.c_str(), &end, 10);
  if (!domain.empty() && errno == 0 && end == domain.c_str() + domain.size() &&
      std::to_string(number) == domain) {
    return Json(number);
  }
  return Json(domain);
}

Json dataJson(const std::vector<DataEntry>& entries) {
  Json out = Json::array();
  for (const DataEntry& entry : entries) {
    out.push_back(Json{{"domain", domainJson(entry.domain)},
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

std::string stateText(int installState) {
  if (installState == VASK_STATE_UNINSTALLED || installState == VASK_STATE_INSTALLED) {
    return stateName(installState);
  }
  return "state " + std::to_string(installState);
}

std::string timeText(const std::optional<std::int64_t>& seconds) {
  return seconds ? isoTime(*seconds) : "-";
}

Table linksTable(const std::vector<Link>& links, End shown) {
  Table table({shown == End::kCollection ? "COLLECTION" : "PAYLOAD", "STATE", "CHANGED"});
  for (const Link& link : links) {
    table.add({shown == End::kCollection ? link.collectionID : link.payloadID,
               stateText(link.installState), timeText(link.tsInstalled)});
  }
  return table;
}

Table constraintsTable(const std::vector<Constraint>& constraints, End other) {
  Table table({"TYPE", other == End::kPayload ? "ON" : "BY"});
  for (const Constraint& c : constraints) {
    table.add({constraintText(c.type), other == End::kPayload ? c.payloadIDb : c.payloadID});
  }
  return table;
}

Table dataTable(const std::vector<DataEntry>& entries) {
  Table table({"DOMAIN", "KEY", "VALUE"});
  for (const DataEntry& entry : entries) {
    table.add({entry.domain, entry.key, entry.value ? *entry.value : "(null)"});
  }
  return table;
}

std::vector<DataEntry> inDomains(std::vector<DataEntry> entries, const std::vector<int>& domains) {
  if (domains.empty()) return entries;
  std::vector<DataEntry> kept;
  // In the order the domains were asked for, as one query per domain would.
  for (int domain : domains) {
    const std::string text = std::to_string(domain);
    for (const DataEntry& entry : entries) {
      if (entry.domain == text) kept.push_back(entry);
    }
  }
  return kept;
}

std::string domainsText(const std::vector<int>& domains) {
  if (domains.empty()) return "all domains";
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
