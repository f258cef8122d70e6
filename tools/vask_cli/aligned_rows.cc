/*
 * Lays out a table in two passes that share the column widths: add spools each escaped row and
 * widens the columns, and render replays the spool, turning cell ends into padding. Widths are
 * final only after the last add, so render comes after it.
 */
#include "vask_cli/aligned_rows.h"

#include <algorithm>

#include "terminal_text.h"
#include "vask_cli/output.h"

namespace vaskcli {

namespace {

constexpr std::size_t kLineBlock = std::size_t{1} << 16;

}  // namespace

void AlignedRows::add(const std::vector<std::string>& cells) {
  if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
  row_.clear();
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const std::string& cell = cells[c];
    std::size_t width = cell.size();  // plain text takes one column a byte
    if (vasktools::plainText(cell)) {
      row_ += cell;
    } else {
      const std::size_t start = row_.size();
      row_ += vasktools::terminalText(cell);
      width = displayWidth({row_.data() + start, row_.size() - start});
    }
    widths_[c] = std::max(widths_[c], width);
    if (c + 1 < cells.size()) row_ += '\0';
  }
  row_ += '\n';
  kept_.append(row_);
  ++count_;
}

void AlignedRows::render(const Sink& out) {
  std::string lines;
  lines.reserve(kLineBlock + 4096);
  std::size_t column = 0;
  std::size_t width = 0;  // of the cell so far
  kept_.forEachBlock([&](const char* bytes, std::size_t size) {
    const char* const end = bytes + size;
    for (const char* p = bytes; p < end;) {
      const char* run = p;
      for (; p < end && *p != '\0' && *p != '\n'; ++p) {
        width += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;  // as displayWidth counts
      }
      lines.append(run, p);
      // The block may end inside a cell; width and column outlive the callback, so the count goes
      // on in the next block.
      if (p == end) break;
      if (*p == '\0') {
        // A cell 3 wide in a column of 7 gets 7 - 3 + 2 = 6 blanks. Counting differently from add
        // could wrap this unsigned difference.
        lines.append(widths_[column] - width + 2, ' ');
        ++column;
      } else {
        lines += '\n';
        column = 0;
        // Tested only at a row's end, so the sink gets whole lines and a long row can exceed
        // kLineBlock.
        if (lines.size() >= kLineBlock) {
          out(lines.data(), lines.size());
          lines.clear();
        }
      }
      width = 0;
      ++p;
    }
  });
  if (!lines.empty()) out(lines.data(), lines.size());
}

}  // namespace vaskcli
