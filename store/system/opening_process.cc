#include "store/system/opening_process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace vaski {

namespace {

// Counted on in each child of fork: a session recorded with another count
// was opened by an ancestor.
std::atomic<std::uint64_t> forksSeen{0};

void countFork() { forksSeen.fetch_add(1, std::memory_order_relaxed); }

// The handler is registered before the first session exists, so no child
// can inherit a session without it.
std::uint64_t currentForks() noexcept {
  static const bool registered = pthread_atfork(nullptr, nullptr, countFork) == 0;
  (void)registered;
  return forksSeen.load(std::memory_order_relaxed);
}

}  // namespace

OpeningProcess::OpeningProcess() noexcept : forks_(currentForks()), pid_(::getpid()) {}

bool OpeningProcess::isCurrent() const noexcept {
  return forks_ == forksSeen.load(std::memory_order_relaxed);
}

bool OpeningProcess::isCurrentProcess() const noexcept { return isCurrent() && pid_ == ::getpid(); }

}  // namespace vaski
