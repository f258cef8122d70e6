// The cells of the latest lists a data store handed out, kept so that a
// list asked for again can share the texts that are still the same. Every
// list is read from SQLite anew and gets an array of its own; only texts,
// which callers never write to, are shared, and only when their bytes are
// equal, so nothing handed out can be stale.
#ifndef VASK_STORE_ANSWER_MEMORY_H_
#define VASK_STORE_ANSWER_MEMORY_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vaski {

// One cell of a list: a text of the pool and its length; null for SQL NULL.
struct Cell {
  const char* text;
  std::size_t length;
};

class AnswerMemory {
 public:
  // The cells last handed out for the question; null when none are kept.
  const std::vector<Cell>* find(const std::string& question) const noexcept {
    for (const Kept& kept : kept_) {
      if (kept.question == question) return &kept.cells;
    }
    return nullptr;
  }
  // Keeps the cells for the question, in place of what it had, or of the
  // question kept longest. The cells are swapped in: `cells` is left with
  // the storage of what was kept before (or empty), ready for reuse. Never
  // throws (nothing is kept then).
  void keep(const std::string& question, std::vector<Cell>& cells) noexcept {
    try {
      for (Kept& kept : kept_) {
        if (kept.question == question) {
          kept.cells.swap(cells);
          return;
        }
      }
      if (kept_.size() < kQuestions) {
        kept_.push_back(Kept{question, {}});
        kept_.back().cells.swap(cells);
        return;
      }
      Kept& oldest = kept_[next_];
      next_ = (next_ + 1) % kQuestions;
      oldest.question = question;
      oldest.cells.swap(cells);
    } catch (...) {
      // Not kept: the next list copies its texts.
    }
  }
  void clear() noexcept {
    kept_.clear();
    next_ = 0;
  }

 private:
  // A few questions: an installer asks the same handful again and again,
  // and a session must not keep a copy of every list it answered.
  static constexpr std::size_t kQuestions = 8;
  struct Kept {
    std::string question;
    std::vector<Cell> cells;
  };
  std::vector<Kept> kept_;
  std::size_t next_ = 0;  // the slot given up next once all are taken
};

}  // namespace vaski

#endif  // VASK_STORE_ANSWER_MEMORY_H_
