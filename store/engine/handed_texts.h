// The texts a data store has handed out as single values and record
// cells, so that the same text is handed out again instead of being copied
// into the pool once more.
#ifndef VASK_STORE_ENGINE_HANDED_TEXTS_H_
#define VASK_STORE_ENGINE_HANDED_TEXTS_H_

#include <cstring>
#include <string_view>
#include <unordered_set>

#include "store/engine/carver.h"
#include "vask/pool.h"

namespace vaski {

class HandedTexts {
 public:
  // `length` bytes at `text` (a zero follows them) as a text of the pool:
  // the one handed out before when there is one, else a new copy. Null
  // when out of memory. Callers never write to what they are handed, so a
  // text may be shared by any number of results.
  const char* share(Carver& carver, VaskiPool& pool, const char* text,
                    std::size_t length) noexcept {
    const std::string_view wanted(text, length);
    const auto found = texts_.find(wanted);
    if (found != texts_.end()) return found->data();
    char* copy = static_cast<char*>(carver.carve(pool, length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    try {
      texts_.insert(std::string_view(copy, length));
    } catch (...) {
      // Not remembered: the copy is still a sound result.
    }
    return copy;
  }

 private:
  std::unordered_set<std::string_view> texts_;  // views of pool texts
};

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_HANDED_TEXTS_H_
