// The pool that owns every result a data store hands out. Blocks live until
// the pool is destroyed; nothing is released on its own.
#ifndef VASK_POOL_H_
#define VASK_POOL_H_

#include <vector>

#include "vask/export.h"

class VASK_EXPORT VaskiPool {
 public:
  VaskiPool();
  ~VaskiPool();

  VaskiPool(const VaskiPool&) = delete;
  VaskiPool& operator=(const VaskiPool&) = delete;

  // A new block of `size` bytes, owned by the pool; null when out of memory.
  void* malloc(unsigned long size);

  // Every block, in the order of allocation.
  std::vector<void*> blocks;
};

#endif  // VASK_POOL_H_
