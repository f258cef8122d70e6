// Rows of cells for aligned columns, read once: each cell is escaped and
// measured as it comes and kept in a spool, so that the widths are known
// before the first row is printed and a long table costs the spool's
// memory bound, not its length.
#ifndef VASK_TOOLS_VASK_CLI_ALIGNED_ROWS_H_
#define VASK_TOOLS_VASK_CLI_ALIGNED_ROWS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vask_cli/spool.h"

namespace vaskcli {

class AlignedRows {
 public:
  using Sink = std::function<void(const char* bytes, std::size_t size)>;

  void add(const std::vector<std::string>& cells);
  std::size_t count() const { return count_; }

  // The rows as lines: cells two blanks apart, each column as wide as its
  // widest cell; the last cell of a row is not padded.
  void render(const Sink& out);

 private:
  // Escaped cells end with '\0' and rows with '\n': escaped text holds
  // neither byte.
  Spool kept_;
  std::vector<std::size_t> widths_;
  std::size_t count_ = 0;
  std::string row_;  // reused for each row
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_ALIGNED_ROWS_H_
