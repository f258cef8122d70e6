/*
 * Answers the two collection commands, each through one StoreReader that serves all its queries.
 * The list is written row by row as the reader hands records over, while the single view joins a
 * record with its payload links and its data.
 */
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
  // Tested before anything is written, so an unknown identifier leaves the output empty and the
  // caller can still answer with a JSON error object.
  if (!record) {
    throw Failure::told("there is no collection \"" + escapeText(options.id) + "\" in the store",
                        VASK_ERR_NOT_FOUND, kExitNotFound);
  }

  if (options.json) {
    JsonWriter document(out);
    writeCollectionMembers(document, *record);
    writeViewLinkList(document, store, End::kPayload, options.id);
    writeViewDataList(document, store, Owner::kCollection, options.id, options.domains);
    // Closes the document that writeCollectionMembers began; the link and data lists before it are
    // members of the same object.
    document.end();
    return kExitOk;
  }
  collectionFields(*record).print(out);
  printLinkSection(out, store, End::kPayload, options.id);
  printDataSection(out, store, Owner::kCollection, options.id, options.domains);
  return kExitOk;
}

}  // namespace vaskcli
