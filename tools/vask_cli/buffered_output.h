// A command's whole answer, kept until the command is done with the store:
// written to standard output only after its read transaction has ended, so
// that a reader of the output that pauses (a pager, a pipe nobody drains)
// never holds the store from the installers. Text goes into spools (memory
// up to a bound, then an unnamed temporary file); aligned tables are kept
// as their rows and laid out as they go out. Output that is a regular file
// is written at once instead: nothing reads it that could pause, and a
// second copy through the temporary folder would only cost time.
#ifndef VASK_TOOLS_VASK_CLI_BUFFERED_OUTPUT_H_
#define VASK_TOOLS_VASK_CLI_BUFFERED_OUTPUT_H_

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "vask_cli/aligned_rows.h"
#include "vask_cli/results.h"
#include "vask_cli/spool.h"

namespace vaskcli {

class BufferedOutput : private std::streambuf, public std::ostream {
 public:
  // The answer for the descriptor (standard output).
  explicit BufferedOutput(int fd);
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;

  // Whether anything, text or a table's row, has been put in.
  bool wroteAny() const { return wrote_; }

  // What stopped the spools from taking more (a full temporary folder):
  // the stream went bad then, and took nothing after.
  const std::optional<Failure>& failure() const { return failure_; }

  // A table whose rows follow what was put in so far.
  void addColumns(std::shared_ptr<AlignedRows> rows);

  // Sends everything kept to the descriptor, in order: 0 when all of it
  // went, else the errno of the write that failed. Throws Failure when the
  // temporary file cannot be read back.
  int send();

 private:
  using Traits = std::streambuf::traits_type;

  struct Part {
    std::unique_ptr<Spool> text;         // text, or
    std::shared_ptr<AlignedRows> table;  // a table
  };

  std::streambuf::int_type overflow(std::streambuf::int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  bool keep(const char* bytes, std::size_t size);
  bool keepPut();

  int fd_;
  bool direct_;        // a regular file: written at once
  int unwritten_ = 0;  // the errno of a write at once that failed
  std::vector<Part> parts_;
  std::string block_;  // the put area
  bool wrote_ = false;
  std::optional<Failure> failure_;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_BUFFERED_OUTPUT_H_
