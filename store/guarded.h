// The boundary between the C interface and the C++ inside it.
#ifndef VASK_STORE_GUARDED_H_
#define VASK_STORE_GUARDED_H_

#include <new>

#include "store/session.h"
#include "vask/vask.h"

namespace vaski {

// Runs body and turns anything it throws into a result code: nothing thrown
// may cross the C boundary.
template <typename Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VASK_ERR_NO_MEMORY;
  } catch (...) {
    return VASK_ERR_FAILED;
  }
}

// Runs body on the session's data store, guarded: VASK_ERR_NOT_OPEN for a
// session without one. The caller checks its own arguments first.
template <typename Body>
int onStore(vaskSession* session, Body&& body) noexcept {
  VaskiDataStore* store = session->store;
  if (store == nullptr) return VASK_ERR_NOT_OPEN;
  return guarded([&] { return body(store); });
}

}  // namespace vaski

#endif  // VASK_STORE_GUARDED_H_
