// The causes of the plug-in's failure lines, which name none: SQLite's own
// failures as the loaded library's SQLite logs them, and what the
// super-user's latest open refused. vask-host prints one under each line
// at level 3, by the vask result code it stands for.
#ifndef VASK_TOOLS_VASK_HOST_VASK_HOST_CAUSES_H_
#define VASK_TOOLS_VASK_HOST_VASK_HOST_CAUSES_H_

#include <string>

#include "vask_host/vask_host_plugin.h"

namespace vaskhost {

class Causes {
 public:
  // Asks the SQLite that the library loaded to log its failures here. Must
  // come before the library starts SQLite (before the first command is
  // obtained); false when SQLite refuses, and no cause is then known.
  bool watch(const Plugin& plugin);

  // "VASK_ERR_ACCESS (access refused): SQLite logged "attempt to write a
  // readonly database"" for the latest SQLite failure since forget(), else
  // what the super-user's latest open in this thread refused; empty when
  // neither is known. Forgets the SQLite failure.
  std::string take();

  // What opening a session as the commands do meets now, for commands whose
  // session could not open ("VASK_ERR_FAILED (general failure)"); empty when
  // one opens. Call it only once every command is deleted.
  std::string sessionOpenNow();

  // Forgets the SQLite failure noted so far: a line the plug-in logs ends
  // what belongs to it.
  void forget();

 private:
  const Plugin* plugin_ = nullptr;
};

}  // namespace vaskhost

#endif  // VASK_TOOLS_VASK_HOST_VASK_HOST_CAUSES_H_
