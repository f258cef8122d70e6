#include "vask/pool.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Results are small texts and pointer lists: one system block serves
// thousands of them, and a request too big for a share gets its own block.
constexpr std::size_t kCarvingBlock = 64 * 1024;
constexpr std::size_t kOwnBlockFrom = kCarvingBlock / 4;
constexpr std::size_t kAlignment = alignof(void*);

}  // namespace

VaskiPool::VaskiPool() = default;

VaskiPool::~VaskiPool() {
  for (void* block : blocks) std::free(block);
}

void* VaskiPool::malloc(unsigned long size) {
  // malloc(0) may answer null; a block of one byte keeps "null means out of
  // memory" true.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  try {
    blocks.push_back(block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void* VaskiPool::carve(std::size_t size) {
  if (size > SIZE_MAX - kAlignment) return nullptr;
  const std::size_t rounded = size == 0 ? kAlignment : (size + kAlignment - 1) & ~(kAlignment - 1);
  if (rounded >= kOwnBlockFrom) return malloc(rounded);
  if (rounded > left_) {
    void* block = malloc(kCarvingBlock);
    if (block == nullptr) return nullptr;
    cursor_ = static_cast<char*>(block);
    left_ = kCarvingBlock;
  }
  void* share = cursor_;
  cursor_ += rounded;
  left_ -= rounded;
  return share;
}
