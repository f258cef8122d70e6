// A file made under a temporary name in a folder held open; removed on
// every way out unless it was put in place or kept.
#ifndef VASK_TOOLS_VASK_CLI_PENDING_FILE_H_
#define VASK_TOOLS_VASK_CLI_PENDING_FILE_H_

#include <sys/types.h>

#include <string>

namespace vaskcli {

class PendingFile {
 public:
  explicit PendingFile(int folder) : folder_(folder) {}
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Makes the file (mode 0600) under a name that must not exist yet.
  bool create(const std::string& name);

  // Writes the content with the owner and mode given, durably.
  bool fill(const std::string& bytes, uid_t owner, gid_t group, mode_t mode);

  // Renames the file to target; false leaves it to be removed.
  bool moveTo(const char* target);

  // Keeps the file under its own name.
  void keep() { name_.clear(); }

  // Gives the file another name it is still removed under.
  bool rename(const std::string& name);

  const std::string& name() const { return name_; }

 private:
  bool closeFile();

  int folder_;
  int fd_ = -1;
  std::string name_;
};

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_PENDING_FILE_H_
