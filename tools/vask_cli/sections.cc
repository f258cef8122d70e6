/*
 * Turns store records into the two forms the commands print: JSON through JsonWriter and text
 * through ColumnPrinter. Whole records are written with both of their ends, while the view
 * functions take an End and leave out the id the view is already about. The section functions at
 * the end stream rows from StoreReader straight into either form through callbacks, so JSON and
 * text come from the same queries. Field order and cell order are fixed here, and each row of
 * cells must match its headings by position.
 */
#include "vask_cli/sections.h"

#include <cerrno>
#include <cstdlib>

#include "vask_cli/record_words.h"

namespace vaskcli {

namespace {

// A missing time stays an empty optional instead of becoming the date of second 0. The text form
// of the same case is the dash from timeText.
std::optional<std::string> timeOrNull(const std::optional<std::int64_t>& seconds) {
  if (!seconds) return std::nullopt;
  return isoTime(*seconds);
}

// Shared by writeLink and writeViewLink, so a link carries the same state fields in a full listing
// and in a view. The state and the time each appear raw and in readable form.
void writeLinkState(JsonWriter& out, const Link& link) {
  out.field("installState", static_cast<std::int64_t>(link.installState));
  out.field("state", stateName(link.installState));
  out.field("tsChanged", link.tsInstalled);
  out.field("changed", timeOrNull(link.tsInstalled));
}

// A stored domain: its number when the text is one, else the text. Only
// the canonical form is a number, so the text reads back exactly.
void writeDomain(JsonWriter& out, const std::string& domain) {
  // strtoll reports overflow only through errno and never clears it, so an old ERANGE would turn a
  // good number into text.
  errno = 0;
  char* end = nullptr;
  long long number = std::strtoll(domain.c_str(), &end, 10);
  // The end check rejects trailing characters, and the round trip through to_string rejects other
  // spellings of a number. "42" is written as a number; "007", "+5" and " 5" parse but come back
  // as "7", "5" and "5", so they stay text, as does a value too large for long long.
  if (!domain.empty() && errno == 0 && end == domain.c_str() + domain.size() &&
      std::to_string(number) == domain) {
    out.field("domain", static_cast<std::int64_t>(number));
  } else {
    out.field("domain", domain);
  }
}

// The fields of a record in their order, each handed to out.field(name,
// value): the one list a record is written from, as a list item and as the
// members of a view.
template <typename Out>
void eachField(Out& out, const CollectionRecord& record) {
  out.field("collectionID", record.collectionID);
  out.field("collectionPayloadID", record.collectionPayloadID);
  out.field("tsInstalled", record.tsInstalled);
  out.field("installed", isoTime(record.tsInstalled));
  out.field("tsModified", record.tsModified);
  out.field("modified", isoTime(record.tsModified));
}

// The record's type picks the overload, so the writers below share one form and differ only in the
// Out they pass.
template <typename Out>
void eachField(Out& out, const PayloadRecord& record) {
  out.field("payloadID", record.payloadID);
  out.field("productFamily", record.productFamily);
  out.field("productName", record.productName);
  out.field("version", record.version);
  out.field("signature", record.signature);
}

// Fields written as members of the document itself.
struct AsMembers {
  // Held by reference, so the adapter must not outlive the writer. It gives member() the name
  // field(), which is all that eachField asks of its Out.
  JsonWriter& out;
  template <typename Value>
  void field(const char* name, const Value& value) {
    out.member(name, value);
  }
};

}  // namespace

// Opens and closes a record of its own, so it suits an item in a list. writeCollectionMembers
// opens nothing and adds the same fields to the document.
void writeCollection(JsonWriter& out, const CollectionRecord& record) {
  out.beginRecord();
  eachField(out, record);
  out.endRecord();
}

void writePayload(JsonWriter& out, const PayloadRecord& record) {
  out.beginRecord();
  eachField(out, record);
  out.endRecord();
}

void writeCollectionMembers(JsonWriter& out, const CollectionRecord& record) {
  AsMembers members{out};
  eachField(members, record);
}

void writePayloadMembers(JsonWriter& out, const PayloadRecord& record) {
  AsMembers members{out};
  eachField(members, record);
}

void writeLink(JsonWriter& out, const Link& link) {
  out.beginRecord();
  out.field("collectionID", link.collectionID);
  out.field("payloadID", link.payloadID);
  writeLinkState(out, link);
  out.endRecord();
}

void writeConstraint(JsonWriter& out, const Constraint& c) {
  out.beginRecord();
  out.field("payloadID", c.payloadID);
  out.field("payloadIDb", c.payloadIDb);
  out.field("type", c.type);
  out.field("kind", constraintName(c.type));
  out.endRecord();
}

void writeUpgrade(JsonWriter& out, const Upgrade& upgrade) {
  out.beginRecord();
  out.field("superseded", upgrade.superseded);
  out.field("replacedBy", upgrade.replacedBy);
  out.endRecord();
}

// An entry's owner may be a collection or a payload, and the entry does not say which, so the
// caller supplies the field name.
void writeData(JsonWriter& out, const DataEntry& entry, const char* ownerName) {
  out.beginRecord();
  out.field(ownerName, entry.owner);
  writeDomain(out, entry.domain);
  out.field("key", entry.key);
  out.field("value", entry.value);
  out.endRecord();
}

// Here shown is the end to write, the one opposite the view's own id: a collection's view passes
// End::kPayload.
void writeViewLink(JsonWriter& out, const Link& link, End shown) {
  out.beginRecord();
  if (shown == End::kCollection) {
    out.field("collectionID", link.collectionID);
  } else {
    out.field("payloadID", link.payloadID);
  }
  writeLinkState(out, link);
  out.endRecord();
}

// A constraint has a payload at both ends, so other picks the side: kPayload writes payloadIDb,
// the target, and otherwise payloadID, the payload that holds the constraint. constraintHeadings
// labels the same two cases ON and BY.
void writeViewConstraint(JsonWriter& out, const Constraint& c, End other) {
  out.beginRecord();
  out.field("type", c.type);
  out.field("kind", constraintName(c.type));
  if (other == End::kPayload) {
    out.field("payloadIDb", c.payloadIDb);
  } else {
    out.field("payloadID", c.payloadID);
  }
  out.endRecord();
}

void writeViewData(JsonWriter& out, const DataEntry& entry) {
  out.beginRecord();
  writeDomain(out, entry.domain);
  out.field("key", entry.key);
  out.field("value", entry.value);
  out.endRecord();
}

ColumnPrinter collectionFields(const CollectionRecord& record) {
  return ColumnPrinter({{"collection", record.collectionID},
                        {"payload", record.collectionPayloadID},
                        {"installed", isoTime(record.tsInstalled)},
                        {"modified", isoTime(record.tsModified)}});
}

ColumnPrinter payloadFields(const PayloadRecord& record) {
  return ColumnPrinter({{"payload", record.payloadID},
                        {"product family", record.productFamily},
                        {"product name", record.productName},
                        {"version", record.version},
                        {"signature", record.signature}});
}

std::string timeText(const std::optional<std::int64_t>& seconds) {
  return seconds ? isoTime(*seconds) : "-";
}

std::vector<std::string> collectionCells(const CollectionRecord& r) {
  return {r.collectionID, r.collectionPayloadID, isoTime(r.tsInstalled), isoTime(r.tsModified)};
}

std::vector<std::string> payloadCells(const PayloadRecord& r) {
  return {r.payloadID, r.productFamily, r.productName, r.version, r.signature};
}

std::vector<std::string> upgradeCells(const Upgrade& u) { return {u.superseded, u.replacedBy}; }

std::vector<std::string> linkHeadings(End shown) {
  return {shown == End::kCollection ? "COLLECTION" : "PAYLOAD", "STATE", "CHANGED"};
}

// Must be given the same End as linkHeadings, or the ids would stand under the wrong heading.
std::vector<std::string> linkCells(const Link& link, End shown) {
  return {shown == End::kCollection ? link.collectionID : link.payloadID,
          stateText(link.installState), timeText(link.tsInstalled)};
}

std::vector<std::string> constraintHeadings(End other) {
  return {"TYPE", other == End::kPayload ? "ON" : "BY"};
}

std::vector<std::string> constraintCells(const Constraint& c, End other) {
  return {constraintText(c.type), other == End::kPayload ? c.payloadIDb : c.payloadID};
}

std::vector<std::string> dataHeadings() { return {"DOMAIN", "KEY", "VALUE"}; }

// The domain is printed as stored, without the number test of writeDomain. A missing value gets a
// visible mark, so it differs from an empty one.
std::vector<std::string> dataCells(const DataEntry& entry) {
  return {entry.domain, entry.key, entry.value ? *entry.value : "(null)"};
}

// An empty table prints the none line in place of the table.
void printListing(std::ostream& out, const ColumnPrinter& table, const std::string& none) {
  if (table.empty()) {
    out << none << '\n';
  } else {
    table.print(out);
  }
}

namespace {

// The links of the view of id whose other end is shown.
void eachViewLink(StoreReader& store, End shown, const std::string& id, const EachRow<Link>& each) {
  // The query is named after the end that id belongs to, the opposite of shown: to show payloads,
  // id is a collection and its links are read.
  if (shown == End::kPayload) {
    store.collectionLinks(id, each);
  } else {
    store.payloadLinks(id, each);
  }
}

}  // namespace

// The list's name, the query and the id field all follow from the one shown value, so they cannot
// disagree.
void writeViewLinkList(JsonWriter& out, StoreReader& store, End shown, const std::string& id) {
  out.list(shown == End::kPayload ? "payloads" : "collections", [&] {
    eachViewLink(store, shown, id, [&](const Link& link) { writeViewLink(out, link, shown); });
  });
}

void printLinkSection(std::ostream& out, StoreReader& store, End shown, const std::string& id) {
  printSection(out, shown == End::kPayload ? "Payloads" : "Collections",
               ColumnPrinter(linkHeadings(shown), [&](const ColumnPrinter::Sink& add) {
                 eachViewLink(store, shown, id,
                              [&](const Link& link) { add(linkCells(link, shown)); });
               }));
}

void writeViewDataList(JsonWriter& out, StoreReader& store, Owner owner, const std::string& id,
                       const std::vector<int>& domains) {
  out.list("data", [&] {
    store.data(owner, id, domains, [&](const DataEntry& entry) { writeViewData(out, entry); });
  });
}

void printDataSection(std::ostream& out, StoreReader& store, Owner owner, const std::string& id,
                      const std::vector<int>& domains) {
  // The title names the same domains that the query below is given, so a reader can tell a
  // narrowed section from a full one.
  printSection(out, "Data (" + domainsText(domains) + ")",
               ColumnPrinter(dataHeadings(), [&](const ColumnPrinter::Sink& add) {
                 store.data(owner, id, domains,
                            [&](const DataEntry& entry) { add(dataCells(entry)); });
               }));
}

std::string domainsText(const std::vector<int>& domains) {
  if (domains.empty()) return "all domains";
  // A range is used from three domains up: {3, 4, 5} gives "domains 3 to 5", but {3, 4} gives
  // "domains 3, 4" and {7} gives "domain 7".
  bool consecutive = domains.size() > 2;
  for (std::size_t i = 1; consecutive && i < domains.size(); ++i) {
    // Each domain must be one more than the last in the order given, so {1, 3, 4} and {5, 4, 3}
    // are listed one by one.
    consecutive = domains[i] == domains[i - 1] + 1;
  }
  if (consecutive) {
    return "domains " + std::to_string(domains.front()) + " to " + std::to_string(domains.back());
  }
  std::string text = domains.size() == 1 ? "domain " : "domains ";
  for (std::size_t i = 0; i < domains.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(domains[i]);
  }
  return text;
}

}  // namespace vaskcli
