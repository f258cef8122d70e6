// The pool that owns every result a data store hands out. Blocks live until
// the pool is destroyed; nothing is released on its own.
#ifndef VASK_POOL_H_
#define VASK_POOL_H_

#include <cstddef>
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

  // `size` bytes, aligned for a pointer, cut from the pool's current large
  // block (a new one is taken from the system when it is used up; a large
  // request gets a block of its own). Null when out of memory. Internal to
  // the library.
  VASK_HIDDEN void* carve(std::size_t size);

  std::vector<void*> blocks;

 private:
  char* cursor_ = nullptr;  // the free part of the latest carving block
  std::size_t left_ = 0;    // bytes free at cursor_
};

#endif  // VASK_POOL_H_
