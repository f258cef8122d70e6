// The tables a vask store holds: those of its first schema version (later
// versions add none).
#ifndef VASK_TOOLS_VASK_CLI_STORE_TABLES_H_
#define VASK_TOOLS_VASK_CLI_STORE_TABLES_H_

namespace vaskcli {

inline constexpr const char* kStoreTables[] = {"pcd_meta",
                                               "tolm_payload",
                                               "tolm_collection",
                                               "tolm_collection_payload",
                                               "tolm_payload_constraint",
                                               "collection_data",
                                               "payload_data",
                                               "upgraded_payloads"};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_STORE_TABLES_H_
