// File-system helpers over POSIX paths: the store's place, path composition,
// folder creation, existence tests, copies, and the store's owner and modes.
// None throws or logs; failures come back through the result.
#ifndef VASK_FILE_HELPERS_H_
#define VASK_FILE_HELPERS_H_

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "vask/export.h"

// A frozen name that misleads: it gives the store's folder, not the database
// file. Sets root to the machine-wide support folder followed by "/Quillon".
VASK_EXPORT bool vaskiDbPath(std::string& root);
// out = base + "/" + leaf, one slash at the seam; false (out untouched) when
// base and leaf together are longer than 1024 characters or memory runs out.
VASK_EXPORT bool vaskiPathAppend(const std::string& base, const std::string& leaf,
                                 std::string& out);
// parent = POSIX dirname of path. False (parent untouched) only when memory
// runs out.
VASK_EXPORT bool vaskiPathParent(const std::string& path, std::string& parent);
VASK_EXPORT bool vaskiPathExists(const std::string& path);
VASK_EXPORT bool vaskiFileExists(const std::string& path);
VASK_EXPORT bool vaskiDirectoryExists(const std::string& path);
// Seconds since 1970 UTC; 0 when path cannot be examined.
VASK_EXPORT time_t vaskiGetFileModTime(const std::string& path);
// Makes one folder (0775) and syncs its parent; super-user only
// (VASK_ERR_ACCESS otherwise). VASK_ERR_IO when the parent's sync fails:
// the folder is there, but may not last through a power loss.
VASK_EXPORT int vaskiCreateDirectory(const std::string& path);
// Makes a folder and every missing folder above it, top down;
// VASK_ERR_NO_MEMORY when memory runs out.
VASK_EXPORT int vaskiCreatePath(const std::string& path);
// Owner 0:80 (super-user only) and modes of the store folder and the file in
// it. Never follows a symbolic link. VASK_OK, or VASK_ERR_NO_MEMORY when
// memory runs out (what was changed by then stays changed).
VASK_EXPORT int vaskiSetDbAccess(const std::string& dirPath, const std::string& fileName,
                                 bool worldWritable);
// chmod(path, 0644); returns chmod's result.
VASK_EXPORT int vaskiSetDBMod(const std::string& path);
// Byte-for-byte copy, then mode 0644 on the destination.
VASK_EXPORT bool vaskiCopyDatabaseFile(const std::string& source, const std::string& destination);
// Reads the whole file; true when all of it was read.
VASK_EXPORT bool vaskiLoadFileContents(const std::string& path,
                                       std::vector<unsigned char>& contents);
// fopen(path, "r"); the caller closes the stream.
VASK_EXPORT FILE* openFile(const std::string& path);
// Syncs the folder holding path, reached by its path; never opens the file
// itself. It can report nothing: the library's own commits sync their
// folder through SQLite instead (vask.h, convention (10)).
VASK_EXPORT void vaskiFlushFileBuffers(const std::string& path);

#endif  // VASK_FILE_HELPERS_H_
