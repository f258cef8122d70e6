#include "store/platform_folder.h"

#include <cstdlib>
#include <cstring>

namespace vaski {

namespace {
constexpr const char* kSharedFolder = "/var/lib";
}  // namespace

int platformSupportFolder(char* buffer, std::size_t size) {
  // Read afresh each time so tests and tools can move the store; a
  // set-user-ID program gets null here and keeps the machine's folder.
  const char* folder = secure_getenv("VASK_SUPPORT_DIR");
  if (folder == nullptr || *folder == '\0') folder = kSharedFolder;
  const std::size_t length = std::strlen(folder);
  if (buffer == nullptr || length >= size) return kFolderBufferTooSmall;
  std::memcpy(buffer, folder, length + 1);
  return kFolderFound;
}

}  // namespace vaski
