// The statements a data store keeps compiled, one per format text. A format
// is converted once; later uses reset and rebind its statement.
#ifndef VASK_STORE_STATEMENT_CACHE_H_
#define VASK_STORE_STATEMENT_CACHE_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/bound_format.h"
#include "store/sqlite_handles.h"

namespace vaski {

struct CachedFormat {
  std::string format;   // the key's own text
  bool bound = false;   // false: the format keeps the formatted path
  BoundFormat plan;     // when bound
  Statement statement;  // plan.sql compiled; null until first used
  int parameters = -1;  // the compiled statement's, once known
  bool inUse = false;   // stepping now: a second use compiles its own
};

class StatementCache {
 public:
  // The entry of the format text; null when it has none yet.
  CachedFormat* find(const char* format) const;
  // A new entry for the format text, converted when it can be; null when
  // the cache is full (the format then keeps the formatted path). Throws
  // std::bad_alloc.
  CachedFormat* add(const char* format);
  // Finalizes every statement; the connection can then close.
  void clear() noexcept;

 private:
  std::unordered_map<std::string_view, std::unique_ptr<CachedFormat>> entries_;
};

}  // namespace vaski

#endif  // VASK_STORE_STATEMENT_CACHE_H_
