// Point look-ups on the links of collections and payloads, for the library's
// own questions: each reads what it needs through the index and hands out
// nothing, so the session's pool does not grow with the answer.
//
// Each answers as the list getter of the same question would: VASK_OK when
// such a link exists, VASK_ERR_NOT_FOUND when none does (and on a store
// that is not open), VASK_ERR_NOT_OPEN for a session without a store,
// VASK_ERR_INVALID_ARG for a null argument or a state filter out of range,
// and the mapped SQLite code when the look-up fails.
#ifndef VASK_STORE_INTERFACE_LINK_LOOKUPS_H_
#define VASK_STORE_INTERFACE_LINK_LOOKUPS_H_

#include <string>

#include "vask/vask.h"

namespace vaski {

// Does collectionID hold payloadID in installState (VASK_STATE_ANY: in any
// state)?
int findLink(vaskSession* session, const char* collectionID, const char* payloadID,
             int installState);

// Does collectionID hold any payload, in any state?
int findAnyMember(vaskSession* session, const char* collectionID);

// The collections that hold payloadID in installState: *count is 0, 1 or 2
// (2 standing for two or more), and with one *first is its ID. With a
// failure *count is 0.
int findHolders(vaskSession* session, const char* payloadID, int installState, int* count,
                std::string* first);

}  // namespace vaski

#endif  // VASK_STORE_INTERFACE_LINK_LOOKUPS_H_
