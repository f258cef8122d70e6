#include "vask_cli/export_command.h"

#include <ostream>

#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

int runExport(const Options&, std::ostream& out) {
  StoreReader store;
  const std::string path = store.path();

  // Each list is written as its statement yields the rows, all of them
  // inside the reader's one read transaction.
  JsonWriter document(out);
  document.member("format", "vask-export");
  document.member("version", kExportVersion);
  document.member("store", Json{{"path", path}});
  document.beginList("pcd_meta");
  store.meta([&](const MetaEntry& m) {
    document.beginRecord();
    document.field("key", m.key);
    document.field("value", m.value);
    document.endRecord();
  });
  document.endList();
  document.beginList("collections");
  store.collections([&](const CollectionRecord& r) { writeCollection(document, r); });
  document.endList();
  document.beginList("payloads");
  store.allPayloads([&](const PayloadRecord& r) { writePayload(document, r); });
  document.endList();
  document.beginList("links");
  store.allLinks([&](const Link& link) { writeLink(document, link); });
  document.endList();
  document.beginList("constraints");
  store.allConstraints([&](const Constraint& c) { writeConstraint(document, c); });
  document.endList();
  document.beginList("collectionData");
  store.allData(Owner::kCollection,
                [&](const DataEntry& e) { writeData(document, e, "collectionID"); });
  document.endList();
  document.beginList("payloadData");
  store.allData(Owner::kPayload, [&](const DataEntry& e) { writeData(document, e, "payloadID"); });
  document.endList();
  document.beginList("upgrades");
  store.upgrades([&](const Upgrade& u) { writeUpgrade(document, u); });
  document.endList();
  document.end();
  return kExitOk;
}

}  // namespace vaskcli
