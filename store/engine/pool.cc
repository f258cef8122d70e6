#include "vask/pool.h"

#include <cstdlib>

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
