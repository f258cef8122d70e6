#include "vask_cli/collection_commands.h"

#include <ostream>

#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

int runCollections(const Options& options, std::ostream& out) {
  StoreReader store;
  std::vector<CollectionRecord> records;
  for (const std::string& id : store.collections()) {
    // A collection removed by another process since the listing is skipped.
    if (auto record = store.collection(id)) records.push_back(*record);
  }

  if (options.json) {
    Json list = Json::array();
    for (const CollectionRecord& record : records) list.push_back(collectionJson(record));
    out << jsonText(Json{{"collections", list}});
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
  std::optional<CollectionRecord> record = store.collection(options.id);
  if (!record) {
    throw Failure::told("there is no collection \"" + escapeText(options.id) + "\" in the store",
                        VASK_ERR_NOT_FOUND, kExitNotFound);
  }
  std::vector<Link> payloads = store.collectionPayloads(options.id);
  std::vector<int> domains = domainsToShow(options);
  std::vector<DataEntry> data = store.collectionData(options.id, domains);

  if (options.json) {
    Json document = collectionJson(*record);
    document["payloads"] = linksJson(payloads, "payloadID");
    document["data"] = dataJson(data);
    out << jsonText(document);
    return kExitOk;
  }
  collectionFields(*record).print(out);
  printSection(out, "Payloads", linksTable(payloads, "PAYLOAD"));
  printSection(out, "Data (" + domainsText(domains) + ")", dataTable(data));
  return kExitOk;
}

}  // namespace vaskcli
