// Shared, read-only results handed out before a statement has run. They sit
// in read-only memory: a caller writing to them faults at once instead of
// corrupting every other store's answers.
#ifndef VASK_STORE_ENGINE_STATIC_RESULTS_H_
#define VASK_STORE_ENGINE_STATIC_RESULTS_H_

namespace vaski {
// The empty text "".
extern const char* const kEmptyString;
// A list holding only its terminating null entry.
extern const char* const kEmptyList[1];

// kEmptyList in the type the list queries hand out.
inline const char** emptyList() { return const_cast<const char**>(kEmptyList); }
}  // namespace vaski

#endif  // VASK_STORE_ENGINE_STATIC_RESULTS_H_
