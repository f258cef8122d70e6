// Small results cut from large blocks of a data store's pool: one block
// from the system serves thousands of texts and lists.
#ifndef VASK_STORE_ENGINE_CARVER_H_
#define VASK_STORE_ENGINE_CARVER_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vask/pool.h"

namespace vaski {

class Carver {
 public:
  static constexpr std::size_t kFirstBlock = 64 * 1024;
  // Blocks grow to this size, the size of a huge page: a long list then
  // touches few pages, and its texts few translation entries.
  static constexpr std::size_t kLargestBlock = 2 * 1024 * 1024;
  // A request this large gets a block of its own.
  static constexpr std::size_t kOwnBlockFrom = kFirstBlock / 4;

  // `size` bytes, aligned for a pointer, owned by the pool; null when out
  // of memory.
  void* carve(VaskiPool& pool, std::size_t size) noexcept {
    constexpr std::size_t kAlignment = alignof(void*);
    if (size > SIZE_MAX - kLargestBlock) return nullptr;
    const std::size_t rounded =
        size == 0 ? kAlignment : (size + kAlignment - 1) & ~(kAlignment - 1);
    if (rounded >= kOwnBlockFrom) return block(pool, rounded);
    if (rounded > left_) {
      const std::size_t blockSize = next_;
      void* fresh = block(pool, blockSize);
      if (fresh == nullptr) return nullptr;
      if (next_ < kLargestBlock) next_ *= 2;
      cursor_ = static_cast<char*>(fresh);
      left_ = blockSize;
    }
    void* share = cursor_;
    cursor_ += rounded;
    left_ -= rounded;
    return share;
  }

 private:
  // A block recorded in the pool (which frees it with free); one of a huge
  // page or more is aligned to huge pages and advised as such.
  static void* block(VaskiPool& pool, std::size_t size) noexcept {
    if (size < kLargestBlock) return pool.malloc(size);
    const std::size_t rounded = (size + kLargestBlock - 1) & ~(kLargestBlock - 1);
    void* fresh = std::aligned_alloc(kLargestBlock, rounded);
    if (fresh == nullptr) return nullptr;
    try {
      pool.blocks.push_back(fresh);
    } catch (...) {
      std::free(fresh);
      return nullptr;
    }
#ifdef MADV_HUGEPAGE
    (void)madvise(fresh, rounded, MADV_HUGEPAGE);
#endif
    return fresh;
  }

  char* cursor_ = nullptr;          // the free part of the latest block
  std::size_t left_ = 0;            // bytes free at cursor_
  std::size_t next_ = kFirstBlock;  // the size of the next block
};

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_CARVER_H_
