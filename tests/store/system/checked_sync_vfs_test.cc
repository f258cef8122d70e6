// The descriptor a checked VFS reports for a main database file: the one
// the file is read through, never another file's.
#include "store/system/checked_sync_vfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store/system/descriptor.h"
#include "store/system/sqlite_handles.h"
#include "store/system/verbatim_path_vfs.h"
#include "support/temp_support_dir.h"

namespace {

using vaski::Connection;

Connection openWith(const std::string& path, const char* vfs) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  return Connection(raw);
}

sqlite3_file* mainFile(sqlite3* db) {
  sqlite3_file* file = nullptr;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK ? file
                                                                                         : nullptr;
}

// SQLITE_OK and the descriptor, or the file control's answer and -1.
int reportedDescriptor(sqlite3* db, int* fd) {
  *fd = -1;
  sqlite3_file* file = mainFile(db);
  if (file == nullptr || file->pMethods == nullptr) return SQLITE_ERROR;
  return file->pMethods->xFileControl(file, vaski::kFileControlDescriptor, fd);
}

bool sameFile(int fd, const std::string& path) {
  struct stat byDescriptor;
  struct stat byName;
  return ::fstat(fd, &byDescriptor) == 0 && ::stat(path.c_str(), &byName) == 0 &&
         byDescriptor.st_dev == byName.st_dev && byDescriptor.st_ino == byName.st_ino;
}

class CheckedSyncVfsTest : public vasktest::StoreTest {};

// Through each of the library's VFSes, by the name each is given.
TEST_F(CheckedSyncVfsTest, MainFileReportsTheDescriptorOfThatFile) {
  const std::string dbPath = support_.path() + "/reported.db";
  const vaski::Descriptor folder(::open(support_.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder.valid());
  ASSERT_TRUE(vaski::heldFolderNamesWork());
  struct Case {
    const char* vfs;
    std::string path;
  };
  const Case cases[] = {
      {vaski::checkedSyncVfs(), dbPath},
      {vaski::verbatimPathVfs(), "/proc/self/fd/" + std::to_string(folder.get()) + "/reported.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_NE(nullptr, c.vfs);
    // Descriptors of other files opened around it are not its.
    const vaski::Descriptor before(::open("/dev/null", O_RDONLY));
    const Connection db = openWith(c.path, c.vfs);
    ASSERT_TRUE(db);
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db.get(), "CREATE TABLE IF NOT EXISTS t(x)", nullptr, nullptr, nullptr));
    const vaski::Descriptor after(::open("/dev/null", O_RDONLY));
    int fd = -1;
    ASSERT_EQ(SQLITE_OK, reportedDescriptor(db.get(), &fd));
    EXPECT_TRUE(sameFile(fd, dbPath)) << fd;
  }
}

}  // namespace
