// Lists a data store answered while the store stood unchanged, handed out
// again for the same question instead of being built anew.
#ifndef VASK_STORE_LIST_REUSE_H_
#define VASK_STORE_LIST_REUSE_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vaski {

// What must stay equal for an earlier answer to hold: the store's own count
// of statements that may change something (changes, BEGIN, COMMIT,
// ROLLBACK), the rows this connection changed by any road, whether a
// transaction is open, and the file's data version, which moves with every
// commit to the file, this connection's or another's.
struct StoreState {
  std::uint64_t changing = 0;
  int changes = 0;
  bool inTransaction = false;
  unsigned int dataVersion = 0;
  bool operator==(const StoreState& other) const {
    return changing == other.changing && changes == other.changes &&
           inTransaction == other.inTransaction && dataVersion == other.dataVersion;
  }
};

struct ListAnswer {
  const char** list;
  int code;
};

class ListReuse {
 public:
  // Forgets every answer unless the store is still in `now`.
  void settle(const StoreState& now) noexcept {
    if (known_ && now == state_) return;
    answers_.clear();
    state_ = now;
    known_ = true;
  }
  void forget() noexcept {
    answers_.clear();
    known_ = false;
  }
  bool holdsAny() const noexcept { return !answers_.empty(); }
  const ListAnswer* find(const std::string& question) const {
    const auto found = answers_.find(question);
    return found == answers_.end() ? nullptr : &found->second;
  }
  void keep(const std::string& question, ListAnswer answer) noexcept {
    if (!known_) return;
    try {
      answers_.emplace(question, answer);
    } catch (...) {
      // Not kept: the question is only asked of SQLite again.
    }
  }

 private:
  bool known_ = false;
  StoreState state_;
  std::unordered_map<std::string, ListAnswer> answers_;
};

}  // namespace vaski

#endif  // VASK_STORE_LIST_REUSE_H_
