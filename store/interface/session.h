// The session handle behind the opaque vaskSession of the C interface.
#ifndef VASK_STORE_INTERFACE_SESSION_H_
#define VASK_STORE_INTERFACE_SESSION_H_

#include <memory>
#include <utility>

#include "store/system/opening_process.h"
#include "vask/data_store.h"

struct vaskSession {
  explicit vaskSession(std::unique_ptr<VaskiDataStore> opened) noexcept
      : store(std::move(opened)) {}

  std::unique_ptr<VaskiDataStore> store;  // null only for a handle made by hand
  vaski::OpeningProcess opener;           // the only process it serves
};

namespace vaski {

// The session's data store, or null when it has none or when this process
// did not open it (a child of fork): such a session is not open here.
inline VaskiDataStore* storeHere(const vaskSession* session) noexcept {
  return session->opener.isCurrent() ? session->store.get() : nullptr;
}

}  // namespace vaski

#endif  // VASK_STORE_INTERFACE_SESSION_H_
