#include "store/system/last_refusal.h"

#include <cstdio>
#include <cstring>

#include "vask/vask.h"

namespace {

// Fixed buffers: recording a refusal must work when memory has run out,
// and a thread's record needs no destructor.
constexpr std::size_t kItemSize = 4200;
constexpr std::size_t kReasonSize = 200;

struct Record {
  int kind = 0;
  char item[kItemSize] = {};
  char reason[kReasonSize] = {};
};

thread_local Record last;

const char* kindWords(int kind) {
  switch (kind) {
    case VASK_REFUSED_WRITABLE:
      return "can be changed by other users than the super-user";
    case VASK_REFUSED_LINK:
      return "is a symbolic link, which the super-user does not follow";
    case VASK_REFUSED_NOT_REGULAR:
      return "is not a regular file";
    case VASK_REFUSED_HARD_LINKS:
      return "has more than one hard link";
    case VASK_REFUSED_SCHEMA:
      return "holds tables, triggers, views or indexes that no store schema version makes";
    case VASK_REFUSED_DAMAGED:
      return "is damaged";
    case VASK_REFUSED_JOURNAL_MODE:
      return "is a database in WAL mode, which the super-user does not adopt or read";
    case VASK_REFUSED_HOT_JOURNAL:
      return "is a journal beside a file of another user, which the super-user does not replay";
    default:
      return "cannot be trusted";
  }
}

}  // namespace

namespace vaski {

// The old texts stay in the buffers, but with kind 0 vaskLastRefusal no longer hands them out.
void clearRefusal() noexcept { last.kind = 0; }

void noteRefusal(int kind, const std::string& folder, const char* name, uid_t owner) noexcept {
  last.kind = kind;
  // Avoids a doubled slash: "/" and "x" give "/x", while "/a" and "x" give "/a/x". A null name
  // leaves the folder's path alone.
  const char* separator = name == nullptr || folder.empty() || folder.back() == '/' ? "" : "/";
  std::snprintf(last.item, sizeof last.item, "%s%s%s", folder.c_str(), separator,
                name != nullptr ? name : "");
  if (kind == VASK_REFUSED_OWNER) {
    std::snprintf(last.reason, sizeof last.reason, "belongs to user %lu, not to the super-user",
                  static_cast<unsigned long>(owner));
  } else {
    std::snprintf(last.reason, sizeof last.reason, "%s", kindWords(kind));
  }
}

void noteDamage(const std::string& item, const char* detail) noexcept {
  last.kind = VASK_REFUSED_DAMAGED;
  std::snprintf(last.item, sizeof last.item, "%s", item.c_str());
  std::snprintf(last.reason, sizeof last.reason, "is damaged: %s", detail);
}

}  // namespace vaski

extern "C" int vaskLastRefusal(VaskRefusal* refusal) {
  if (refusal == nullptr) return VASK_ERR_INVALID_ARG;
  if (last.kind == 0) return VASK_ERR_NOT_FOUND;
  refusal->kind = last.kind;
  // These are not copies: the text changes with this thread's next noteRefusal, and the pointers
  // dangle once the thread ends.
  refusal->item = last.item;
  refusal->reason = last.reason;
  return VASK_OK;
}
