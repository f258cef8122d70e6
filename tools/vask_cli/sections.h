// Pieces of output that several commands share: records, links and data
// entries, each as JSON and as a table.
#ifndef VASK_TOOLS_VASK_CLI_SECTIONS_H_
#define VASK_TOOLS_VASK_CLI_SECTIONS_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vask_cli/output.h"
#include "vask_cli/store_reader.h"

namespace vaskcli {

using Json = nlohmann::ordered_json;

Json collectionJson(const CollectionRecord& record);
Json payloadJson(const PayloadRecord& record);
// [{"<idName>": ..., "installState": 2, "state": "installed"}, ...]
Json linksJson(const std::vector<Link>& links, const char* idName);
// [{"domain": 0, "key": ..., "value": ... or null}, ...]
Json dataJson(const std::vector<DataEntry>& entries);

// Two columns of field names and values, without a heading row.
Table collectionFields(const CollectionRecord& record);
Table payloadFields(const PayloadRecord& record);
Table linksTable(const std::vector<Link>& links, const std::string& idHeading);
Table dataTable(const std::vector<DataEntry>& entries);

// "the domains 0 to 15" or "the domains 3, 7".
std::string domainsText(const std::vector<int>& domains);

// What a human sees for an install state: "installed", "state 3", "-".
std::string stateText(const std::optional<int>& installState);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_SECTIONS_H_
