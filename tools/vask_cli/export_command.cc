#include "vask_cli/export_command.h"

#include <ostream>

#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

namespace {

Json ownedDataJson(const DataEntry& entry, const char* ownerName) {
  return Json{{ownerName, entry.owner},
              {"domain", domainJson(entry.domain)},
              {"key", entry.key},
              {"value", entry.value ? Json(*entry.value) : Json(nullptr)}};
}

template <typename Row, typename ToJson>
void list(JsonWriter& document, const char* name, const std::vector<Row>& rows, ToJson toJson) {
  document.beginList(name);
  for (const Row& row : rows) document.item(toJson(row));
  document.endList();
}

}  // namespace

int runExport(const Options&, std::ostream& out) {
  StoreReader store;
  const std::string path = store.path();
  StoreContents all = store.everything();

  JsonWriter document(out);
  document.member("format", "vask-export");
  document.member("version", kExportVersion);
  document.member("store", Json{{"path", path}});
  list(document, "pcd_meta", all.meta, [](const MetaEntry& m) {
    return Json{{"key", m.key}, {"value", m.value}};
  });
  list(document, "collections", all.collections, collectionJson);
  list(document, "payloads", all.payloads, payloadJson);
  list(document, "links", all.links, linkJson);
  list(document, "constraints", all.constraints, constraintJson);
  list(document, "collectionData", all.collectionData,
       [](const DataEntry& e) { return ownedDataJson(e, "collectionID"); });
  list(document, "payloadData", all.payloadData,
       [](const DataEntry& e) { return ownedDataJson(e, "payloadID"); });
  list(document, "upgrades", all.upgrades, upgradeJson);
  document.end();
  return kExitOk;
}

}  // namespace vaskcli
