/*
 * Gathers stream output in a 64 KiB put area and passes it on through keep(), which either writes
 * it to the descriptor at once or appends it to a list of parts. Tables join the same list, and
 * send() walks it in order. Every path empties the put area before adding anything behind it,
 * which is what keeps the output in sequence. The first failure is remembered and stops later
 * output.
 */
#include "vask_cli/buffered_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "whole_write.h"

namespace vaskcli {

namespace {

constexpr std::size_t kPutArea = std::size_t{1} << 16;

bool regularFile(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

BufferedOutput::BufferedOutput(int fd)
    : std::ostream(this), fd_(fd), direct_(regularFile(fd)), block_(kPutArea, '\0') {
  setp(block_.data(), block_.data() + block_.size());
}

// False once a spool has failed: nothing more is taken.
bool BufferedOutput::keep(const char* bytes, std::size_t size) {
  if (failure_ || unwritten_ != 0) return false;
  if (size == 0) return true;
  wrote_ = true;
  if (direct_) {
    unwritten_ = vasktools::writeAll(fd_, bytes, size);
    return unwritten_ == 0;
  }
  try {
    // Text after a table opens a new part, so text, table, text goes out in that order; text after
    // text extends the last spool.
    if (parts_.empty() || !parts_.back().text) {
      parts_.push_back(Part{std::make_unique<Spool>(), {}});
    }
    parts_.back().text->append(bytes, size);
  } catch (const Failure& failed) {
    failure_ = failed;
    return false;
  }
  return true;
}

bool BufferedOutput::keepPut() {
  // The size is taken before setp(), which moves pptr() back to the start. The bytes themselves
  // stay in block_ for keep() to read.
  const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  setp(block_.data(), block_.data() + block_.size());
  return keep(block_.data(), size);
}

std::streambuf::int_type BufferedOutput::overflow(std::streambuf::int_type c) {
  if (!keepPut()) return Traits::eof();
  if (!Traits::eq_int_type(c, Traits::eof())) {
    *pptr() = Traits::to_char_type(c);
    pbump(1);
  }
  return Traits::not_eof(c);
}

std::streamsize BufferedOutput::xsputn(const char* s, std::streamsize n) {
  const std::size_t size = static_cast<std::size_t>(n);
  // With 60 bytes free, a write of 100 first empties the put area and then goes to keep() whole,
  // without being copied through block_.
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    std::char_traits<char>::copy(pptr(), s, size);
    pbump(static_cast<int>(size));
    return n;
  }
  if (!keepPut() || !keep(s, size)) return 0;
  return n;
}

int BufferedOutput::sync() { return keepPut() ? 0 : -1; }

void BufferedOutput::addColumns(std::shared_ptr<AlignedRows> rows) {
  if (!keepPut()) return;
  if (rows->count() > 0) wrote_ = true;
  if (direct_) {
    rows->render([this](const char* bytes, std::size_t size) {
      if (unwritten_ == 0) unwritten_ = vasktools::writeAll(fd_, bytes, size);
    });
    return;
  }
  parts_.push_back(Part{nullptr, std::move(rows)});
}

int BufferedOutput::send() {
  keepPut();
  if (direct_) return unwritten_;
  const int fd = fd_;
  int failed = 0;
  const auto send = [&](const char* bytes, std::size_t size) {
    if (failed == 0) failed = vasktools::writeAll(fd, bytes, size);
  };
  for (Part& part : parts_) {
    if (part.text) {
      if (failed == 0) failed = part.text->sendTo(fd);
    } else {
      part.table->render(send);
    }
    if (failed != 0) break;
  }
  parts_.clear();
  return failed;
}

}  // namespace vaskcli
