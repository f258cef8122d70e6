#include "store/statement_cache.h"

namespace vaski {

namespace {

// The library's own formats are a few dozen; a caller building format
// texts of its own must not make a session keep a statement per text.
constexpr std::size_t kMaxFormats = 256;

}  // namespace

CachedFormat* StatementCache::find(const char* format) const {
  const auto found = entries_.find(std::string_view(format));
  return found == entries_.end() ? nullptr : found->second.get();
}

CachedFormat* StatementCache::add(const char* format) {
  if (entries_.size() >= kMaxFormats) return nullptr;
  auto entry = std::make_unique<CachedFormat>();
  entry->format = format;
  entry->bound = convertFormat(format, entry->plan);
  CachedFormat* raw = entry.get();
  entries_.emplace(std::string_view(raw->format), std::move(entry));
  return raw;
}

void StatementCache::clear() noexcept { entries_.clear(); }

}  // namespace vaski
