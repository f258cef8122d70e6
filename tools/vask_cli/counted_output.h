// An output stream that passes everything on to another stream's buffer and
// remembers whether anything was written: a command that fails after its
// rows began to flow can then say that its output is incomplete.
#ifndef VASK_TOOLS_VASK_CLI_COUNTED_OUTPUT_H_
#define VASK_TOOLS_VASK_CLI_COUNTED_OUTPUT_H_

#include <ostream>
#include <streambuf>

namespace vaskcli {

class CountedOutput : private std::streambuf, public std::ostream {
 public:
  explicit CountedOutput(std::ostream& to) : std::ostream(this), to_(to.rdbuf()) {}

  bool wroteAny() const { return written_ > 0; }

 private:
  using Traits = std::streambuf::traits_type;

  std::streambuf::int_type overflow(std::streambuf::int_type c) override {
    if (Traits::eq_int_type(c, Traits::eof())) return Traits::not_eof(c);
    ++written_;
    return to_->sputc(Traits::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    written_ += n;
    return to_->sputn(s, n);
  }
  int sync() override { return to_->pubsync(); }

  std::streambuf* to_;
  std::streamsize written_ = 0;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_COUNTED_OUTPUT_H_
