// Small results cut from large blocks of a data store's pool: one block
// from the system serves thousands of texts and lists.
#ifndef VASK_STORE_CARVER_H_
#define VASK_STORE_CARVER_H_

#include <cstddef>
#include <cstdint>

#include "vask/pool.h"

namespace vaski {

class Carver {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;
  // A request this large gets a block of its own.
  static constexpr std::size_t kOwnBlockFrom = kBlock / 4;

  // `size` bytes, aligned for a pointer, owned by the pool; null when out
  // of memory.
  void* carve(VaskiPool& pool, std::size_t size) noexcept {
    constexpr std::size_t kAlignment = alignof(void*);
    if (size > SIZE_MAX - kAlignment) return nullptr;
    const std::size_t rounded =
        size == 0 ? kAlignment : (size + kAlignment - 1) & ~(kAlignment - 1);
    if (rounded >= kOwnBlockFrom) return pool.malloc(rounded);
    if (rounded > left_) {
      void* block = pool.malloc(kBlock);
      if (block == nullptr) return nullptr;
      cursor_ = static_cast<char*>(block);
      left_ = kBlock;
    }
    void* share = cursor_;
    cursor_ += rounded;
    left_ -= rounded;
    return share;
  }

 private:
  char* cursor_ = nullptr;  // the free part of the latest block
  std::size_t left_ = 0;    // bytes free at cursor_
};

}  // namespace vaski

#endif  // VASK_STORE_CARVER_H_
