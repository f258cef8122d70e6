// What the fuzz targets share: the entry point, which the corpus replay in
// the ordinary test build names per target, a failed check that stops the
// run with a message, and a support folder of their own.
#ifndef VASK_FUZZ_FUZZ_SUPPORT_H_
#define VASK_FUZZ_FUZZ_SUPPORT_H_

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// A fresh support folder for this process, on a memory file system when
// there is one; VASK_SUPPORT_DIR points at it and it goes at exit.
inline const std::string& supportFolder() {
  static const std::string folder = [] {
#ifdef VASK_FUZZ_REPLAY
    // Below the replay test's own TMPDIR, which it removes even after a
    // failed check has aborted.
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#else
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
#endif
    std::string name = base + "/vask-fuzz-XXXXXX";
    if (mkdtemp(&name[0]) == nullptr) std::abort();
    chmod(name.c_str(), 0755);
    // Only the super-user may make the store's folders; for anyone else
    // they are made here, as root's set-up would have left them.
    if (geteuid() != 0) {
      const std::string root = name + "/Quillon";
      if (mkdir(root.c_str(), 0755) != 0 || mkdir((root + "/vask").c_str(), 0755) != 0) {
        std::abort();
      }
    }
    setenv("VASK_SUPPORT_DIR", name.c_str(), 1);
    static std::string toRemove = name;
    std::atexit([] { nftw(toRemove.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); });
    return name;
  }();
  return folder;
}

inline std::string storeFolder() { return supportFolder() + "/Quillon/vask"; }
inline std::string databasePath() { return storeFolder() + "/vask.db"; }

}  // namespace vaskfuzz

#endif  // VASK_FUZZ_FUZZ_SUPPORT_H_
