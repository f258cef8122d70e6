#include "vask_cli/collection_commands.h"

#include <ostream>

#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

int runCollections(const Options& options, std::ostream& out) {
  StoreReader store;
  std::vector<CollectionRecord> records = store.collections();

  if (options.json) {
    JsonWriter document(out);
    document.beginList("collections");
    for (const CollectionRecord& record : records) document.item(collectionJson(record));
    document.endList();
    document.end();
    return kExitOk;
  }
  if (records.empty()) {
    out << "no collections\n";
    return kExitOk;
  }
  Table table({"COLLECTION", "PAYLOAD", "INSTALLED", "MODIFIED"});
  for (const CollectionRecord& r : records) {
    table.add(
        {r.collectionID, r.collectionPayloadID, isoTime(r.tsInstalled), isoTime(r.tsModified)});
  }
  table.print(out);
  return kExitOk;
}

int runCollection(const Options& options, std::ostream& out) {
  StoreReader store;
  std::optional<CollectionView> view = store.collection(options.id);
  if (!view) {
    throw Failure::told("there is no collection \"" + escapeText(options.id) + "\" in the store",
                        VASK_ERR_NOT_FOUND, kExitNotFound);
  }
  std::vector<DataEntry> data = inDomains(std::move(view->data), options.domains);

  if (options.json) {
    Json document = collectionJson(view->record);
    document["payloads"] = linksJson(view->links, End::kPayload);
    document["data"] = dataJson(data);
    out << jsonText(document);
    return kExitOk;
  }
  collectionFields(view->record).print(out);
  printSection(out, "Payloads", linksTable(view->links, End::kPayload));
  printSection(out, "Data (" + domainsText(options.domains) + ")", dataTable(data));
  return kExitOk;
}

}  // namespace vaskcli
