// The pool and the carver: results cut from large blocks, every block
// taken recorded in the pool and released with it.
#include "vask/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "store/engine/carver.h"

namespace {

// Twenty is not a multiple of eight, so with pointers of eight bytes each share takes at least 24
// bytes to keep the next one aligned, about 24000 bytes in all.
TEST(Carver, SmallResultsShareLargeBlocks) {
  VaskiPool pool;
  vaski::Carver carver;
  std::set<std::uintptr_t> starts;
  for (int i = 0; i < 1000; ++i) {
    char* text = static_cast<char*>(carver.carve(pool, 20));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(text) % alignof(void*));
    std::memset(text, 'a' + i % 26, 20);
    starts.insert(reinterpret_cast<std::uintptr_t>(text));
  }
  EXPECT_EQ(1000u, starts.size());
  EXPECT_LE(pool.blocks.size(), 2u) << "a thousand small results, not a thousand blocks";
}

TEST(Carver, CarvedSharesDoNotOverlap) {
  VaskiPool pool;
  vaski::Carver carver;
  char* first = static_cast<char*>(carver.carve(pool, 3));
  char* second = static_cast<char*>(carver.carve(pool, 5));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Both shares are taken before either is written, and the first is read after the second was
  // filled, so an overlap would spoil its text.
  std::memcpy(first, "ab", 3);
  std::memcpy(second, "cdef", 5);
  EXPECT_STREQ("ab", first);
  EXPECT_STREQ("cdef", second);
  EXPECT_NE(first, second);
  EXPECT_NE(nullptr, carver.carve(pool, 0)) << "null means out of memory only";
}

TEST(Pool, EveryBlockFromTheSystemIsListed) {
  VaskiPool pool;
  vaski::Carver carver;
  void* big = carver.carve(pool, 1 << 20);
  ASSERT_NE(nullptr, big);
  ASSERT_EQ(1u, pool.blocks.size());
  EXPECT_EQ(big, pool.blocks[0]) << "a large request gets a block of its own";
  void* own = pool.malloc(10);
  ASSERT_EQ(2u, pool.blocks.size());
  EXPECT_EQ(own, pool.blocks[1]);
  // The large block did not become the one to carve from: even this small request takes a new
  // block.
  carver.carve(pool, 10);
  EXPECT_EQ(3u, pool.blocks.size()) << "the first carving block, in the order taken";
}

TEST(Carver, AnImpossibleSizeIsOutOfMemory) {
  VaskiPool pool;
  vaski::Carver carver;
  EXPECT_EQ(nullptr, carver.carve(pool, SIZE_MAX));
  // Rounding SIZE_MAX - 3 up to a multiple of eight would wrap to 0 and pass as a tiny request, so
  // the size has to be checked before it is rounded.
  EXPECT_EQ(nullptr, carver.carve(pool, SIZE_MAX - 3));
  // A refused request must not leave a null entry in the list of blocks.
  EXPECT_TRUE(pool.blocks.empty());
}

}  // namespace

// The pool holds exactly the one field the data store's layout gives it.
TEST(Pool, HoldsOnlyItsBlocks) { EXPECT_EQ(sizeof(std::vector<void*>), sizeof(VaskiPool)); }
