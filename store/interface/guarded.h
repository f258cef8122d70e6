// The boundary between the C interface (and the plug-in's entry points) and
// the C++ inside it: nothing thrown crosses it.
#ifndef VASK_STORE_INTERFACE_GUARDED_H_
#define VASK_STORE_INTERFACE_GUARDED_H_

#include <new>

#include "store/interface/session.h"
#include "vask/vask.h"

namespace vaski {

// Runs body and answers noMemory when it throws std::bad_alloc, otherwise
// for anything else it throws. Each exported function names its own
// answers; most give VASK_ERR_NO_MEMORY and VASK_ERR_FAILED.
template <typename Result, typename Body>
Result guarded(Result noMemory, Result otherwise, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return noMemory;
  } catch (...) {
    return otherwise;
  }
}

// The same with one answer for whatever is thrown.
template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// The same with the answers of the record and query functions and of the
// session calls: VASK_ERR_NO_MEMORY, else VASK_ERR_FAILED.
template <typename Body>
int guarded(Body&& body) noexcept {
  return guarded(VASK_ERR_NO_MEMORY, VASK_ERR_FAILED, body);
}

// Runs body on the session's data store, guarded: VASK_ERR_NOT_OPEN for a
// session without one, or one another process opened. The caller checks
// its own arguments first.
template <typename Body>
int onStore(vaskSession* session, Body&& body) noexcept {
  VaskiDataStore* store = storeHere(session);
  if (store == nullptr) return VASK_ERR_NOT_OPEN;
  return guarded([&] { return body(store); });
}

}  // namespace vaski

#endif  // VASK_STORE_INTERFACE_GUARDED_H_
