// The plug-in library as vask-host sees it: loaded with dlopen, its entry
// resolved by name. The host is never linked with libvask.
#ifndef VASK_TOOLS_VASK_HOST_VASK_HOST_PLUGIN_H_
#define VASK_TOOLS_VASK_HOST_VASK_HOST_PLUGIN_H_

#include <string>

#include "vask/commands_factory.h"

namespace vaskhost {

// The library beside the program when it is there (the build tree), else
// the bare file name for the loader's own search.
std::string defaultLibraryPath();

// Owns the loaded library; unloads it when destroyed.
class Plugin {
 public:
  Plugin() = default;
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Loads path and resolves GetCommandObject; on failure error says why.
  bool load(const std::string& path, std::string& error);

  GetCommandObjectFn entry() const { return entry_; }
  // Another symbol of the loaded library (or of what it loaded); null when
  // there is none.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  GetCommandObjectFn entry_ = nullptr;
};

}  // namespace vaskhost

#endif  // VASK_TOOLS_VASK_HOST_VASK_HOST_PLUGIN_H_
