// The platform's look-up of the machine-wide shared support folder.
#ifndef VASK_STORE_PLATFORM_FOLDER_H_
#define VASK_STORE_PLATFORM_FOLDER_H_

#include <cstddef>

namespace vaski {

// Results of platformSupportFolder.
constexpr int kFolderFound = 0;
constexpr int kFolderBufferTooSmall = -2110;
constexpr int kFolderNotFound = -43;

// Writes the zero-terminated path of the machine-wide support folder into
// buffer. kFolderBufferTooSmall when it does not fit in size bytes.
// The folder is "/var/lib", or the value of VASK_SUPPORT_DIR (read with
// secure_getenv at every call, so set-user-ID programs ignore it).
int platformSupportFolder(char* buffer, std::size_t size);

}  // namespace vaski

#endif  // VASK_STORE_PLATFORM_FOLDER_H_
