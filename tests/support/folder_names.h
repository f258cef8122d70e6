// The names in a folder, for tests that check what a step left there.
#ifndef VASK_TESTS_SUPPORT_FOLDER_NAMES_H_
#define VASK_TESTS_SUPPORT_FOLDER_NAMES_H_

#include <string>
#include <vector>

namespace vasktest {

// The folder's entries without "." and "..", sorted; empty when it cannot
// be listed.
std::vector<std::string> namesIn(const std::string& folder);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_FOLDER_NAMES_H_
