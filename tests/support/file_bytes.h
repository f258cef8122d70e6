// Whole files as bytes: what a test plants on disk and reads back.
#ifndef VASK_TESTS_SUPPORT_FILE_BYTES_H_
#define VASK_TESTS_SUPPORT_FILE_BYTES_H_

#include <sys/types.h>

#include <string>

namespace vasktest {

// Reads a whole file; empty when it cannot be read.
std::string readFileBytes(const std::string& path);

// Makes or truncates path, writes bytes and sets mode (whatever the umask;
// a link at path is followed). False when any step fails.
bool writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_FILE_BYTES_H_
