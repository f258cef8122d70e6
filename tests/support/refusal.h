// The refusal vaskLastRefusal holds for the calling thread, as its kind and
// item (its words are the tool's business): the hostile tests assert it, so
// that a rule changed or lost breaks the test that covers it, not only the
// test that sees a call refused.
#ifndef VASK_TESTS_SUPPORT_REFUSAL_H_
#define VASK_TESTS_SUPPORT_REFUSAL_H_

#include <ostream>
#include <string>

#include "vask/vask.h"

namespace vasktest {

struct Refused {
  int kind = 0;  // VASK_REFUSED_..., 0 for none
  std::string item;
};

inline bool operator==(const Refused& a, const Refused& b) {
  return a.kind == b.kind && a.item == b.item;
}
inline bool operator!=(const Refused& a, const Refused& b) { return !(a == b); }

inline std::ostream& operator<<(std::ostream& out, const Refused& refused) {
  static const char* const kNames[] = {"none",         "owner",      "writable", "link",
                                       "not regular",  "hard links", "schema",   "damaged",
                                       "journal mode", "hot journal"};
  const bool named = refused.kind >= 0 && refused.kind <= VASK_REFUSED_HOT_JOURNAL;
  return out << (named ? kNames[refused.kind] : "kind ?") << " (" << refused.kind << ") "
             << refused.item;
}

// The calling thread's refusal; kind 0 when there is none.
inline Refused lastRefused() {
  VaskRefusal refusal{};
  if (vaskLastRefusal(&refusal) != VASK_OK) return {};
  return {refusal.kind, refusal.item != nullptr ? refusal.item : ""};
}

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_REFUSAL_H_
