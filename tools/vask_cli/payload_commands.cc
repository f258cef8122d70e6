/*
 * Answers three read commands about payloads, each through a StoreReader of its own and in the
 * form options.json picks. For the two payload commands, JSON is streamed through a JsonWriter in
 * document order, each list closed before the next member starts. Their text form hands the same
 * store reads to column printers as callbacks, which may run more than once.
 */
#include <ostream>

#include "vask_cli/commands.h"
#include "vask_cli/record_words.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"

namespace vaskcli {

int runPayloads(const Options& options, std::ostream& out) {
  StoreReader store;

  if (options.json) {
    JsonWriter document(out);
    // The filter is given both as its number and as its word; a state without a name has its
    // digits as the word, so 3 gives "3".
    document.member("installState", options.installState);
    document.member("state", stateFilterName(options.installState));
    document.list("payloads", [&] {
      store.payloads(options.installState,
                     [&](const PayloadRecord& r) { writePayload(document, r); });
    });
    document.end();
    return kExitOk;
  }
  // Every call starts a new read from the store, so the printer can ask for the rows a second time
  // without this function holding them.
  const auto rows = [&](const ColumnPrinter::Sink& add) {
    store.payloads(options.installState, [&](const PayloadRecord& r) { add(payloadCells(r)); });
  };
  printListing(out, ColumnPrinter({"PAYLOAD", "FAMILY", "NAME", "VERSION", "SIGNATURE"}, rows),
               "no payloads in state " + stateFilterName(options.installState));
  return kExitOk;
}

int runPayload(const Options& options, std::ostream& out) {
  StoreReader store;
  const std::string& id = options.id;
  std::optional<PayloadRecord> record = store.payload(id);
  // The lookup comes before anything is written, so an unknown ID throws with out still untouched.
  if (!record) {
    throw Failure::told("there is no payload \"" + escapeText(id) + "\" in the store",
                        VASK_ERR_NOT_FOUND, kExitNotFound);
  }

  if (options.json) {
    JsonWriter document(out);
    writePayloadMembers(document, *record);
    writeViewLinkList(document, store, End::kCollection, id);
    document.beginList("constraintsHeld");
    store.constraintsHeld(
        id, [&](const Constraint& c) { writeViewConstraint(document, c, End::kPayload); });
    document.endList();
    document.beginList("constraintsHeldOn");
    store.constraintsHeldOn(
        id, [&](const Constraint& c) { writeViewConstraint(document, c, End::kCollection); });
    document.endList();
    writeViewDataList(document, store, Owner::kPayload, id, options.domains);
    // The payload's key row, if any, is the one that says what replaced it.
    std::optional<std::string> replacedBy;
    document.beginList("replaces");
    // One pass serves both directions. For payload B, the row A replaced by B adds "A" to the
    // list, and the row B replaced by C sets replacedBy to C. That value has to wait in a
    // variable: a member cannot be written while the list is open.
    store.upgradesOf(id, [&](const Upgrade& u) {
      if (u.replacedBy == id) document.textItem(u.superseded);
      if (u.superseded == id) replacedBy = u.replacedBy;
    });
    document.endList();
    document.member("replacedBy", replacedBy ? Json(*replacedBy) : Json(nullptr));
    document.end();
    return kExitOk;
  }
  payloadFields(*record).print(out);
  printLinkSection(out, store, End::kCollection, id);
  printSection(
      out, "Constraints it holds",
      ColumnPrinter(constraintHeadings(End::kPayload), [&](const ColumnPrinter::Sink& add) {
        store.constraintsHeld(id,
                              [&](const Constraint& c) { add(constraintCells(c, End::kPayload)); });
      }));
  printSection(
      out, "Constraints held on it",
      ColumnPrinter(constraintHeadings(End::kCollection), [&](const ColumnPrinter::Sink& add) {
        store.constraintsHeldOn(
            id, [&](const Constraint& c) { add(constraintCells(c, End::kCollection)); });
      }));
  printDataSection(out, store, Owner::kPayload, id, options.domains);
  printSection(out, "Upgrades", ColumnPrinter({}, [&](const ColumnPrinter::Sink& add) {
                 // Declared inside the callback so that each reading of the rows starts with none.
                 // The "replaced by" row is added after the loop and so comes last, wherever its
                 // upgrade stood in the read.
                 std::optional<std::string> replacedBy;
                 store.upgradesOf(id, [&](const Upgrade& u) {
                   if (u.replacedBy == id) add({"replaces", u.superseded});
                   if (u.superseded == id) replacedBy = u.replacedBy;
                 });
                 if (replacedBy) add({"replaced by", *replacedBy});
               }));
  return kExitOk;
}

int runUpgrades(const Options& options, std::ostream& out) {
  static const Listing<Upgrade> kUpgrades = {
      "upgrades", writeUpgrade, {"SUPERSEDED", "REPLACED BY"}, upgradeCells};
  StoreReader store;
  writeListing(
      out, options.json, kUpgrades, [&](const EachRow<Upgrade>& each) { store.upgrades(each); },
      "no upgrades recorded");
  return kExitOk;
}

}  // namespace vaskcli
