// The names in a folder the library holds, listed through the folder's
// descriptor: the leftovers and set-aside entries it clears by prefix.
#ifndef VASK_STORE_SYSTEM_FOLDER_NAMES_H_
#define VASK_STORE_SYSTEM_FOLDER_NAMES_H_

#include <string>
#include <vector>

namespace vaski {

// Appends to `names` every name in `folder` that begins with `prefix`, in
// the order the folder lists them; false when it cannot be listed. Only the
// names are read: what each is, the caller asks through the folder.
bool namesStartingWith(int folder, const std::string& prefix, std::vector<std::string>& names);

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_FOLDER_NAMES_H_
