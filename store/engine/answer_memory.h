// The cells of the latest lists a data store handed out, kept so that a
// list asked for again can share the texts that are still the same. Every
// list is read from SQLite anew and gets an array of its own; only texts,
// which callers never write to, are shared, and only when their bytes are
// equal, so nothing handed out can be stale.
#ifndef VASK_STORE_ENGINE_ANSWER_MEMORY_H_
#define VASK_STORE_ENGINE_ANSWER_MEMORY_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vaski {

// One cell of a list: a NUL-terminated text of the pool; null for SQL NULL.
using Cell = const char*;

// The cells of one list, in chunks of a fixed size: a long list grows
// without being moved, and cleared it keeps its chunks for the next one.
class Cells {
 public:
  static constexpr std::size_t kChunk = 4096;

  std::size_t size() const noexcept { return size_; }
  const Cell& operator[](std::size_t i) const noexcept { return chunks_[i / kChunk][i % kChunk]; }
  // Throws std::bad_alloc when a chunk cannot be had.
  void push(const Cell& cell) {
    if (size_ == chunks_.size() * kChunk) {
      chunks_.push_back(std::unique_ptr<Cell[]>(new Cell[kChunk]));
    }
    chunks_[size_ / kChunk][size_ % kChunk] = cell;
    ++size_;
  }
  void clear() noexcept { size_ = 0; }
  // Writes every text pointer, in order, to `out`.
  void copyTexts(const char** out) const noexcept {
    std::size_t i = 0;
    for (const auto& chunk : chunks_) {
      if (i == size_) break;
      const std::size_t n = size_ - i < kChunk ? size_ - i : kChunk;
      std::memcpy(out + i, chunk.get(), n * sizeof(Cell));
      i += n;
    }
  }
  void swap(Cells& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(size_, other.size_);
  }
  void release() noexcept {
    std::vector<std::unique_ptr<Cell[]>>().swap(chunks_);
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<Cell[]>> chunks_;
  std::size_t size_ = 0;
};

class AnswerMemory {
 public:
  // The cells last handed out for the question; null when none are kept.
  const Cells* find(const std::string& question) const noexcept {
    for (const Kept& kept : kept_) {
      if (kept.question == question) return &kept.cells;
    }
    return nullptr;
  }
  // Keeps the cells for the question, in place of what it had, or of the
  // question kept longest. The cells are swapped in: `cells` is left with
  // the storage of what was kept before (or empty), ready for reuse. Never
  // throws (nothing is kept then).
  void keep(const std::string& question, Cells& cells) noexcept {
    try {
      for (Kept& kept : kept_) {
        if (kept.question == question) {
          kept.cells.swap(cells);
          return;
        }
      }
      if (kept_.size() < kQuestions) {
        kept_.push_back(Kept{question, Cells()});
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
    Cells cells;
  };
  std::vector<Kept> kept_;
  std::size_t next_ = 0;  // the slot given up next once all are taken
};

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_ANSWER_MEMORY_H_
