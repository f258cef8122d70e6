#include "vask_host/vask_host_plugin.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vaskhost {

std::string defaultLibraryPath() {
  const std::string name = VASK_HOST_LIBRARY_NAME;
  std::vector<char> buffer(PATH_MAX);
  // readlink adds no terminator and returns -1 on failure, so the length marks the end of the
  // path.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // Without /proc, the name the program was started by.
  if (length <= 0 && realpath(program_invocation_name, buffer.data()) != nullptr) {
    length = static_cast<ssize_t>(std::strlen(buffer.data()));
  }
  if (length <= 0) return name;
  std::string folder(buffer.data(), static_cast<std::size_t>(length));
  // Keeps the slash: "/a/b/host" becomes "/a/b/". With no slash, npos + 1 wraps to 0 and the whole
  // string is erased.
  folder.erase(folder.find_last_of('/') + 1);
  const std::string beside = folder + VASK_HOST_LIBRARY_RELATIVE_DIR + name;
  return access(beside.c_str(), F_OK) == 0 ? beside : name;
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool Plugin::load(const std::string& path, std::string& error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown reason");
    return false;
  }
  // Clears any older error, so the message read after dlsym belongs to that call.
  dlerror();
  void* symbol = dlsym(handle_, "GetCommandObject");
  if (symbol == nullptr) {
    const char* why = dlerror();
    error = path + " has no GetCommandObject: " + (why ? why : "null symbol");
    return false;
  }
  // A data pointer from dlsym turned into the function pointer it stands for.
  static_assert(sizeof symbol == sizeof entry_, "function and data pointers differ in size");
  std::memcpy(&entry_, &symbol, sizeof entry_);
  return true;
}

void* Plugin::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace vaskhost
