// Types of the installer host that the plug-in only passes on by reference:
// it reads nothing of them.
#ifndef VASK_PLUGIN_HOST_TYPES_H_
#define VASK_PLUGIN_HOST_TYPES_H_

#include <map>
#include <string>

#include "vask/export.h"

// The host's property bag, handed to every factory function.
class VASK_EXPORT TeskProperty {
 public:
  std::map<std::string, std::string> values;
};

// The host's path type, named by TeskCommand::GetTargetFileName.
class VASK_EXPORT FileSystemPath {
 public:
  std::string path;
};

#endif  // VASK_PLUGIN_HOST_TYPES_H_
