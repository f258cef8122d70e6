// Shared, read-only results handed out before a statement has run.
#ifndef VASK_STORE_STATIC_RESULTS_H_
#define VASK_STORE_STATIC_RESULTS_H_

namespace vaski {
// The empty text "".
extern const char* const empty_string;
// A list holding only its terminating null entry.
extern const char* empty_list[1];
}  // namespace vaski

#endif  // VASK_STORE_STATIC_RESULTS_H_
