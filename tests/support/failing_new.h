// A global operator new that fails on request, for the out-of-memory tests.
// The header defines the replacements: include it in exactly one source file
// of a test program, and every allocation of that program goes through it.
#ifndef VASK_TESTS_SUPPORT_FAILING_NEW_H_
#define VASK_TESTS_SUPPORT_FAILING_NEW_H_

#include <cstdlib>
#include <new>

namespace vasktest {

// Allocations to let through before one fails; below 0: none fails. The
// failed one leaves it at 0, so every later one fails too until it is reset.
inline long allocationsLeft = -1;
// Set when a planned failure was met; the test resets it.
inline bool allocationFailed = false;
// Every allocation since the program began.
inline long allocationsMade = 0;

inline void* failingAllocate(std::size_t size) {
  ++allocationsMade;
  if (allocationsLeft == 0) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  if (allocationsLeft > 0) --allocationsLeft;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

inline void* failingAllocateOrNull(std::size_t size) noexcept {
  try {
    return failingAllocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace vasktest

// Every form is replaced, so that each block is freed by the family that
// allocated it (the sanitizer build checks). Not inlined, so that the
// compiler does not pair a visible free with an allocation it cannot see.
__attribute__((noinline)) void* operator new(std::size_t size) {
  return vasktest::failingAllocate(size);
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
  return vasktest::failingAllocate(size);
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return vasktest::failingAllocateOrNull(size);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return vasktest::failingAllocateOrNull(size);
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete[](void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
__attribute__((noinline)) void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

#endif  // VASK_TESTS_SUPPORT_FAILING_NEW_H_
