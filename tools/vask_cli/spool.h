// Bytes kept for later: in memory up to a bound, the rest in a temporary
// file that has no name (so nothing is left behind, whatever ends the
// program), in the temporary folder ($TMPDIR, else /tmp).
#ifndef VASK_TOOLS_VASK_CLI_SPOOL_H_
#define VASK_TOOLS_VASK_CLI_SPOOL_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "file_descriptor.h"

namespace vaskcli {

class Spool {
 public:
  // Bytes held in memory before the rest goes to the file.
  static constexpr std::size_t kMemoryBound = std::size_t{1} << 20;

  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Throws Failure naming the temporary folder when the file cannot be made
  // or written (a full folder included); the spool then keeps what it held
  // before and takes nothing more.
  void append(const char* bytes, std::size_t size);
  void append(const std::string& bytes) { append(bytes.data(), bytes.size()); }

  // Hands every byte kept, in order, in blocks; throws Failure when the
  // file cannot be read back.
  void forEachBlock(const std::function<void(const char* bytes, std::size_t size)>& each);

  // Writes every byte kept, in order, to the descriptor: 0 when all went,
  // else the errno of the write that failed.
  int sendTo(int fd);

 private:
  void spill(const char* bytes, std::size_t size);
  void flushPending();
  void toFile(const char* bytes, std::size_t size);
  void forEachBlockFrom(off_t at,
                        const std::function<void(const char* bytes, std::size_t size)>& each);

  std::string memory_;   // the first kMemoryBound bytes
  std::string pending_;  // bytes past them, not yet in the file
  vasktools::Descriptor file_;
  std::string folder_;
  bool broken_ = false;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_SPOOL_H_
