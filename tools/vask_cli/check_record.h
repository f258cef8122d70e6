// What the last `vask check` run by the super-user found, kept in the
// store folder (which only the super-user may change) for `vask metrics`:
// when it ran and how many findings of each rule it made.
#ifndef VASK_TOOLS_VASK_CLI_CHECK_RECORD_H_
#define VASK_TOOLS_VASK_CLI_CHECK_RECORD_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vaskcli {

// The record's name in the store folder.
inline constexpr const char* kCheckRecordName = "last-check.json";
// Larger files are not a record this tool wrote.
inline constexpr std::size_t kCheckRecordMaxBytes = 65536;

struct CheckRecord {
  std::int64_t time = 0;                      // when the check ran, seconds since 1970
  std::map<std::string, std::int64_t> rules;  // findings by rule; rules without any absent
};

// Replaces the record, as the super-user, in the store folder held by its
// descriptor (refused unless the super-user's and closed to others): a
// temporary file synced, then renamed over the record. False, with *why
// in words, when it could not be recorded.
bool writeCheckRecord(const CheckRecord& record, std::string* why);

// The record, when the store folder holds one the super-user wrote: a
// regular file of its own, not a link, of a size and shape this tool
// writes. Nothing otherwise.
std::optional<CheckRecord> readCheckRecord();

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_CHECK_RECORD_H_
