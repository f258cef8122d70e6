/*
 * Tells by the effective user id whether root-only cases can run, and words their skip reason.
 */
#include "support/as_user.h"

#include <unistd.h>

#include <string>

namespace vasktest {

bool runningAsRoot() { return geteuid() == 0; }

std::string rootSkipReason(const char* why) {
  std::string reason = "needs the super-user";
  if (why != nullptr && *why != '\0') reason += std::string(": ") + why;
  return reason;
}

}  // namespace vasktest
