#include "vask_cli/export_command.h"

#include <ostream>

#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

namespace {

Json ownedDataJson(const std::vector<DataEntry>& entries, const char* ownerName) {
  Json out = Json::array();
  for (const DataEntry& entry : entries) {
    out.push_back(Json{{ownerName, entry.owner},
                       {"domain", domainJson(entry.domain)},
                       {"key", entry.key},
                       {"value", entry.value ? Json(*entry.value) : Json(nullptr)}});
  }
  return out;
}

template <typename Row>
Json listJson(const std::vector<Row>& rows, Json (*toJson)(const Row&)) {
  Json out = Json::array();
  for (const Row& row : rows) out.push_back(toJson(row));
  return out;
}

}  // namespace

int runExport(const Options&, std::ostream& out) {
  StoreReader store;
  const std::string path = store.path();
  StoreContents all = store.everything();

  Json meta = Json::array();
  for (const MetaEntry& m : all.meta) meta.push_back(Json{{"key", m.key}, {"value", m.value}});
  Json document{{"format", "vask-export"},
                {"version", kExportVersion},
                {"store", Json{{"path", path}}},
                {"pcd_meta", meta},
                {"collections", listJson(all.collections, collectionJson)},
                {"payloads", listJson(all.payloads, payloadJson)},
                {"links", listJson(all.links, linkJson)},
                {"constraints", listJson(all.constraints, constraintJson)},
                {"collectionData", ownedDataJson(all.collectionData, "collectionID")},
                {"payloadData", ownedDataJson(all.payloadData, "payloadID")},
                {"upgrades", listJson(all.upgrades, upgradeJson)}};
  out << jsonText(document);
  return kExitOk;
}

}  // namespace vaskcli
