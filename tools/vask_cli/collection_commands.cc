#include <ostream>

#include "vask_cli/commands.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

int runCollections(const Options& options, std::ostream& out) {
  static const Listing<CollectionRecord> kCollections = {
      "collections",
      writeCollection,
      {"COLLECTION", "PAYLOAD", "INSTALLED", "MODIFIED"},
      collectionCells};
  StoreReader store;
  writeListing(
      out, options.json, kCollections,
      [&](const EachRow<CollectionRecord>& each) { store.collections(each); }, "no collections");
  return kExitOk;
}

int runCollection(const Options& options, std::ostream& out) {
  StoreReader store;
  std::optional<CollectionRecord> record = store.collection(options.id);
  if (!record) {
    throw Failure::told("there is no collection \"" + escapeText(options.id) + "\" in the store",
                        VASK_ERR_NOT_FOUND, kExitNotFound);
  }

  if (options.json) {
    JsonWriter document(out);
    writeCollectionMembers(document, *record);
    document.beginList("payloads");
    store.collectionLinks(options.id,
                          [&](const Link& link) { writeViewLink(document, link, End::kPayload); });
    document.endList();
    writeViewDataList(document, store, Owner::kCollection, options.id, options.domains);
    document.end();
    return kExitOk;
  }
  collectionFields(*record).print(out);
  printSection(out, "Payloads",
               ColumnPrinter(linkHeadings(End::kPayload), [&](const ColumnPrinter::Sink& add) {
                 store.collectionLinks(
                     options.id, [&](const Link& link) { add(linkCells(link, End::kPayload)); });
               }));
  printDataSection(out, store, Owner::kCollection, options.id, options.domains);
  return kExitOk;
}

}  // namespace vaskcli
