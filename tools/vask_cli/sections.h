// Pieces of output that several commands share: records, links, constraints
// and data entries, each as JSON and as a table.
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

Json collectionJson(const CollectionRecord& record);
Json payloadJson(const PayloadRecord& record);
// {"collectionID"|"payloadID": ..., "installState": 2, "state": "installed",
//  "tsChanged": ..., "changed": ...}; both ends with End omitted.
Json linkJson(const Link& link);
Json linksJson(const std::vector<Link>& links, End shown);
// {"type": 0, "kind": "conflicts", "payloadID": ..., "payloadIDb": ...}
Json constraintJson(const Constraint& constraint);
Json constraintsJson(const std::vector<Constraint>& constraints, End other);
// {"superseded": ..., "replacedBy": ...}
Json upgradeJson(const Upgrade& upgrade);
// {"domain": 0, "key": ..., "value": ... or null}
Json dataJson(const std::vector<DataEntry>& entries);

// A stored domain: its number when the text is one, else the text.
Json domainJson(const std::string& domain);

// Two columns of field names and values, without a heading row.
Table collectionFields(const CollectionRecord& record);
Table payloadFields(const PayloadRecord& record);
Table linksTable(const std::vector<Link>& links, End shown);
Table constraintsTable(const std::vector<Constraint>& constraints, End other);
Table dataTable(const std::vector<DataEntry>& entries);

// Entries of the chosen domains only; every entry when domains is empty.
std::vector<DataEntry> inDomains(std::vector<DataEntry> entries, const std::vector<int>& domains);

// "all domains", "domains 0 to 15" or "domains 3, 7".
std::string domainsText(const std::vector<int>& domains);

// What a human sees for an install state: "installed", "state 3".
std::string stateText(int installState);

// A time that may be absent: ISO 8601, or "-".
std::string timeText(const std::optional<std::int64_t>& seconds);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_SECTIONS_H_
