#include "support/as_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vasktest {

bool runningAsRoot() { return geteuid() == 0; }

int runAsNobody(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    gid_t group = kNobodyId;
    if (setgroups(1, &group) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) {
      _exit(125);
    }
    int rc = body();
    _exit(rc & 0xff);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vasktest
