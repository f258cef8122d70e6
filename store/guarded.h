// The boundary between the C interface and the C++ inside it.
#ifndef VASK_STORE_GUARDED_H_
#define VASK_STORE_GUARDED_H_

#include <new>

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

}  // namespace vaski

#endif  // VASK_STORE_GUARDED_H_
