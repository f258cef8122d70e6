// The super-user's walk to a folder: from "/" down, one component at a
// time, each opened through the folder above it without following a link,
// and each examined through its own descriptor. What is checked is what is
// opened, so no spelling of the path (a trailing slash, "./", "..", a link
// planted on the way) can lead anywhere else.
#ifndef VASK_STORE_SYSTEM_FOLDER_CHAIN_H_
#define VASK_STORE_SYSTEM_FOLDER_CHAIN_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "store/system/descriptor.h"

namespace vaski {

// The mode of a folder the walk makes: open to its group, sticky, so that
// only an entry's owner may remove or rename it.
inline constexpr mode_t kMadeFolderMode = 01775;

// What the walk may change on the way. Nothing by default: a folder that
// others may change is then refused.
struct ChainRepairs {
  bool create = false;           // make missing folders (each gets the sticky bit)
  mode_t lastMode = 0;           // mode for the last folder when others may change it
  bool stickyStoreRoot = false;  // the store root gets the sticky bit
};

class FolderChain {
 public:
  FolderChain() = default;
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // Walks to `path` (relative ones from the working folder). Every folder
  // must be the super-user's and changeable by nobody else, or have the
  // sticky bit; a symbolic link on the way is followed only when it is the
  // super-user's and sits in such a folder, never in the last place.
  // VASK_OK: folder() is held. VASK_ERR_ACCESS: refused, and the refusal is
  // recorded (last_refusal.h). VASK_ERR_NOT_FOUND: a folder is missing and
  // none may be made. VASK_ERR_FAILED: something other than a folder on
  // the way. VASK_ERR_IO, VASK_ERR_NO_MEMORY: the system failed
  // (running out of descriptors is no refusal).
  int open(const std::string& path, const ChainRepairs& repairs);

  int folder() const { return folder_.get(); }
  int parent() const { return parent_.get(); }
  // The walked path: absolute, without links, "." or "..".
  const std::string& path() const { return path_; }
  const std::string& parentPath() const { return parentPath_; }
  // The held folder as examined (after any repair).
  const struct stat& info() const { return info_; }
  const struct stat& parentInfo() const { return parentInfo_; }
  // Others may make entries in the held folder: only the super-user's may
  // be used.
  bool shared() const { return (info_.st_mode & 022) != 0; }
  Descriptor& held() { return folder_; }

 private:
  class Walk;  // one walk from "/" down, in folder_chain.cc

  Descriptor folder_{-1};
  Descriptor parent_{-1};
  std::string path_;
  std::string parentPath_;
  struct stat info_ {};
  struct stat parentInfo_ {};
};

// The code for a failed open, mkdir or stat: refusals are the caller's.
int systemFailure(int error);

}  // namespace vaski

#endif  // VASK_STORE_SYSTEM_FOLDER_CHAIN_H_
