// What the fuzz targets share: the entry point, which the corpus replay in
// the ordinary test build names per target, a failed check that stops the
// run with a message, and a support folder of their own.
#ifndef VASK_FUZZ_FUZZ_SUPPORT_H_
#define VASK_FUZZ_FUZZ_SUPPORT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/support_folder.h"

#ifdef VASK_FUZZ_REPLAY
#define VASK_FUZZ_TARGET(name) int name(const std::uint8_t* data, std::size_t size)
#else
#define VASK_FUZZ_TARGET(name) \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif

#define VASK_FUZZ_CHECK(condition, what)                                                     \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                   std::string(what).c_str());                                               \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace vaskfuzz {

// A fresh support folder for this process, on a memory file system when
// there is one; VASK_SUPPORT_DIR points at it and it goes at exit. Only the
// super-user may make the store's folders; for anyone else they are made
// here, as root's set-up would have left them.
inline const vasktest::SupportFolder& supportFolderOwner() {
#ifdef VASK_FUZZ_REPLAY
  // Below the replay test's own TMPDIR, which it removes even after a
  // failed check has aborted.
  static const vasktest::SupportFolder folder("", "vask-fuzz");
#else
  static const vasktest::SupportFolder folder(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp",
                                              "vask-fuzz");
#endif
  if (!folder.ok() || !folder.prepareStoreFolder()) std::abort();
  return folder;
}

inline const std::string& supportFolder() { return supportFolderOwner().path(); }
inline std::string storeFolder() { return supportFolderOwner().storeDir(); }
inline std::string databasePath() { return supportFolderOwner().dbPath(); }

}  // namespace vaskfuzz

#endif  // VASK_FUZZ_FUZZ_SUPPORT_H_
