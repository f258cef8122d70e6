// What the super-user's latest open, backup or restore check refused, kept
// per thread for vaskLastRefusal (vask.h): the tool tells the administrator
// from it instead of working the rules out again.
#ifndef VASK_STORE_SYSTEM_LAST_REFUSAL_H_
#define VASK_STORE_SYSTEM_LAST_REFUSAL_H_

#include <sys/types.h>

#include <string>

namespace vaski {

// Forgets the calling thread's refusal: a call that may refuse starts so.
void clearRefusal() noexcept;

// Records a refusal of `item` (a path as walked from "/", or a name joined
// to one) of kind VASK_REFUSED_... . `owner` is the item's owner, used by
// the owner kind's words. Never fails: texts too long are cut.
void noteRefusal(int kind, const std::string& folder, const char* name, uid_t owner) noexcept;

// Records that the store `item` is damaged (VASK_REFUSED_DAMAGED); `detail`
// says how, in SQLite's words or ours. Never fails: texts too long are cut.
void noteDamage(const std::string& item, const char* detail) noexcept;

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_LAST_REFUSAL_H_
