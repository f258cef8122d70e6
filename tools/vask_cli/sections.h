// Pieces of output that several commands share: records, links, constraints
// and data entries, each as JSON and as table cells. Lists are written row
// by row, as the store yields them, into the command's kept output.
#ifndef VASK_TOOLS_VASK_CLI_SECTIONS_H_
#define VASK_TOOLS_VASK_CLI_SECTIONS_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vask_cli/output.h"
#include "vask_cli/store_reader.h"

namespace vaskcli {

using Json = nlohmann::ordered_json;

// Which end of a link or a constraint a view names; the other end is the
// record shown.
enum class End { kCollection, kPayload };

// The records as list items: a collection {"collectionID",
// "collectionPayloadID", "tsInstalled", "installed", "tsModified",
// "modified"}, a payload {"payloadID", "productFamily", "productName",
// "version", "signature"}; and the other rows of the export: a link
// {"collectionID", "payloadID", "installState", "state", "tsChanged",
// "changed"}, a constraint {"payloadID", "payloadIDb", "type", "kind"}, an
// upgrade {"superseded", "replacedBy"}, a data entry {ownerName, "domain",
// "key", "value"}.
void writeCollection(JsonWriter& out, const CollectionRecord& record);
void writePayload(JsonWriter& out, const PayloadRecord& record);
void writeLink(JsonWriter& out, const Link& link);
void writeConstraint(JsonWriter& out, const Constraint& constraint);
void writeUpgrade(JsonWriter& out, const Upgrade& upgrade);
void writeData(JsonWriter& out, const DataEntry& entry, const char* ownerName);

// In a view: a link with only the end shown, a constraint with only the
// other end, a data entry without its owner.
void writeViewLink(JsonWriter& out, const Link& link, End shown);
void writeViewConstraint(JsonWriter& out, const Constraint& constraint, End other);
void writeViewData(JsonWriter& out, const DataEntry& entry);

// A record's fields as members of the document (a view of the record).
void writeCollectionMembers(JsonWriter& out, const CollectionRecord& record);
void writePayloadMembers(JsonWriter& out, const PayloadRecord& record);

// Two columns of field names and values, without a heading row.
ColumnPrinter collectionFields(const CollectionRecord& record);
ColumnPrinter payloadFields(const PayloadRecord& record);

// Cells of the listings' tables.
std::vector<std::string> collectionCells(const CollectionRecord& record);
std::vector<std::string> payloadCells(const PayloadRecord& record);
std::vector<std::string> upgradeCells(const Upgrade& upgrade);

// Headings and cells of the view tables.
std::vector<std::string> linkHeadings(End shown);
std::vector<std::string> linkCells(const Link& link, End shown);
std::vector<std::string> constraintHeadings(End other);
std::vector<std::string> constraintCells(const Constraint& constraint, End other);
std::vector<std::string> dataHeadings();
std::vector<std::string> dataCells(const DataEntry& entry);

// A listing's document: one list `key` of what fill(document) writes.
template <typename Fill>
void writeListDocument(std::ostream& out, const std::string& key, const Fill& fill) {
  JsonWriter document(out);
  document.list(key, [&] { fill(document); });
  document.end();
}

// A listing as text: the table, or the line `none` when it has no rows.
void printListing(std::ostream& out, const ColumnPrinter& table, const std::string& none);

// How a listing shows its records: in JSON the list `key` of items, as
// text aligned columns of cells under the headings.
template <typename Record>
struct Listing {
  const char* key;
  void (*item)(JsonWriter& out, const Record& record);
  std::vector<std::string> headings;
  std::vector<std::string> (*cells)(const Record& record);
};

// The records read(each) hands to each, as the listing shows them; `none`
// is the text's line when there are none.
template <typename Record, typename Read>
void writeListing(std::ostream& out, bool json, const Listing<Record>& listing, const Read& read,
                  const std::string& none) {
  if (json) {
    writeListDocument(out, listing.key, [&](JsonWriter& document) {
      read([&](const Record& record) { listing.item(document, record); });
    });
    return;
  }
  const auto rows = [&](const ColumnPrinter::Sink& add) {
    read([&](const Record& record) { add(listing.cells(record)); });
  };
  printListing(out, ColumnPrinter(listing.headings, rows), none);
}

// A view's links, each naming the end shown: a collection's payloads
// (shown kPayload, by payload), or a payload's collections (kCollection,
// oldest change first); the JSON list "payloads" or "collections", or the
// section "Payloads" or "Collections".
void writeViewLinkList(JsonWriter& out, StoreReader& store, End shown, const std::string& id);
void printLinkSection(std::ostream& out, StoreReader& store, End shown, const std::string& id);

// A view's data entries, of the domains asked for: the JSON list "data",
// or the section "Data (domains ...)".
void writeViewDataList(JsonWriter& out, StoreReader& store, Owner owner, const std::string& id,
                       const std::vector<int>& domains);
void printDataSection(std::ostream& out, StoreReader& store, Owner owner, const std::string& id,
                      const std::vector<int>& domains);

// "all domains", "domains 0 to 15" or "domains 3, 7".
std::string domainsText(const std::vector<int>& domains);

// A time that may be absent: ISO 8601, or "-".
std::string timeText(const std::optional<std::int64_t>& seconds);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_SECTIONS_H_
