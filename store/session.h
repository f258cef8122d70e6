// The session handle behind the opaque vaskSession of the C interface.
#ifndef VASK_STORE_SESSION_H_
#define VASK_STORE_SESSION_H_

#include <memory>

#include "vask/data_store.h"

struct vaskSession {
  std::unique_ptr<VaskiDataStore> store;  // null only for a handle made by hand
};

#endif  // VASK_STORE_SESSION_H_
