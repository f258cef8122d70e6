#include <ostream>

#include "vask_cli/commands.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

int runExport(const Options&, std::ostream& out) {
  StoreReader store;
  const std::string path = store.path();

  // Each list is written as its statement yields the rows, all of them
  // inside the reader's one read transaction; the document goes out once
  // the command has returned and the reader has ended it.
  JsonWriter document(out);
  document.member("format", "vask-export");
  document.member("version", kExportVersion);
  document.member("store", Json{{"path", path}});
  document.list("pcd_meta", [&] {
    store.meta([&](const MetaEntry& m) {
      document.beginRecord();
      document.field("key", m.key);
      document.field("value", m.value);
      document.endRecord();
    });
  });
  document.list("collections", [&] {
    store.collections([&](const CollectionRecord& r) { writeCollection(document, r); });
  });
  document.list("payloads", [&] {
    store.allPayloads([&](const PayloadRecord& r) { writePayload(document, r); });
  });
  document.list("links", [&] { store.allLinks([&](const Link& l) { writeLink(document, l); }); });
  document.list("constraints", [&] {
    store.allConstraints([&](const Constraint& c) { writeConstraint(document, c); });
  });
  document.list("collectionData", [&] {
    store.allData(Owner::kCollection,
                  [&](const DataEntry& e) { writeData(document, e, "collectionID"); });
  });
  document.list("payloadData", [&] {
    store.allData(Owner::kPayload,
                  [&](const DataEntry& e) { writeData(document, e, "payloadID"); });
  });
  document.list("upgrades",
                [&] { store.upgrades([&](const Upgrade& u) { writeUpgrade(document, u); }); });
  // Closes the object and sends what is still buffered. Full blocks may have reached out long
  // before, so a failure in a later list leaves a document cut short.
  document.end();
  return kExitOk;
}

}  // namespace vaskcli
