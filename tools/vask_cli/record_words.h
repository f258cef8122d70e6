// Words for the numbers the record stores: install states and constraint
// types, each named in one table.
#ifndef VASK_TOOLS_VASK_CLI_RECORD_WORDS_H_
#define VASK_TOOLS_VASK_CLI_RECORD_WORDS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace vaskcli {

// JSON's "state": "uninstalled", "installed", or "unknown" for the states
// without a name.
std::string stateName(int installState);

// What a human sees: "installed", or "state 3" for a state without a name.
std::string stateText(int installState);

// The --state filter: "any", "uninstalled", "installed" or the number.
std::string stateFilterName(int installState);

// The state a --state value names: a name in any case, "any", or a number
// 0 to 4 (1 and 3 have no name but filter); nothing for anything else.
std::optional<int> stateFilterFrom(const std::string& value);

// JSON's "kind": "conflicts", "upgrades", "requires", or "unknown" for
// other types.
std::string constraintName(std::int64_t constraintType);

// What a human sees: the kind, or "type 7" for a type without a name.
std::string constraintText(std::int64_t constraintType);

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_RECORD_WORDS_H_
