// The file-system calls of one unit of work as the crash recorder wrote
// them, and the states a crash at any point may leave on a file system
// that keeps only what was synced: data of a file once the file is synced,
// a name (made, renamed, removed) once its folder is synced.
#ifndef VASK_TESTS_RELIABILITY_CRASH_TRACE_H_
#define VASK_TESTS_RELIABILITY_CRASH_TRACE_H_

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vasktest {

enum class Op : std::uint32_t {
  kCreate,    // path: a new file (inode)
  kWrite,     // path, inode: bytes at offset
  kTruncate,  // path, inode: to offset bytes
  kSync,      // path, inode: a file's data, or a folder's names
  kMkdir,     // path
  kRmdir,     // path
  kUnlink,    // path
  kRename,    // path to other
  kLink,      // path also as other
  kMark,      // path: a label the unit put in the trace (other: the item of a failed sync)
  kAttr,      // path, inode: an owner or mode changed (not applied to states)
};

struct RecordHeader {
  std::uint32_t op;
  std::uint32_t pathSize;
  std::uint32_t otherSize;
  std::uint32_t padding;
  std::uint64_t inode;
  std::int64_t offset;
  std::uint64_t dataSize;
};

struct Record {
  Op op;
  std::string path;   // relative to the recorded root
  std::string other;  // relative to the recorded root
  std::uint64_t inode = 0;
  std::int64_t offset = 0;
  std::string data;
};

// Reads a trace; paths outside `root` are dropped, the rest made relative.
std::vector<Record> readTrace(const std::string& traceFile, const std::string& root);

// A folder tree as files (by path, each naming an inode) and folders.
struct Tree {
  std::set<std::string> folders;               // relative paths, "" the root
  std::map<std::string, std::uint64_t> names;  // file path -> inode
  std::map<std::uint64_t, std::string> data;   // inode -> content
};

// The tree under root as it is now (regular files and folders only).
Tree snapshot(const std::string& root);

// Writes the tree into root (which must exist and be empty).
bool materialize(const Tree& tree, const std::string& root);

// One crash state: the tree, and the index of the record the crash came
// after (records before it ran; not all of them need have reached the
// disk).
struct CrashState {
  Tree tree;
  std::size_t after = 0;
  std::string how;  // which variant, for messages
};

// How a trace's crash points were covered.
struct CrashCoverage {
  std::size_t points = 0;
  // Points where the unsynced names and files were too many to take every
  // combination: their states are sampled.
  std::size_t sampledPoints = 0;
};

// The crash states of a trace starting from `start`: at every point after
// a sync, a rename, an unlink or a mark and at the end, every combination
// of the unsynced name changes (each made or not, in their order) with the
// unsynced data of every combination of files (each file's kept whole or
// not at all); then `samples` random subsets of the unsynced records,
// applied in order or shuffled, and the last unsynced write torn at a 512-
// or 4096-byte boundary. With `everyRecord`, a point after every record.
std::vector<CrashState> crashStates(const Tree& start, const std::vector<Record>& trace,
                                    int samples, bool everyRecord, std::mt19937_64& random,
                                    CrashCoverage* coverage = nullptr);

// At most this many unsynced name changes and files at one point are
// combined every way (2 to that power states).
inline constexpr std::size_t kMaxCombined = 12;

// Index of the first mark with this label, or the trace's size.
std::size_t markIndex(const std::vector<Record>& trace, const std::string& label);

}  // namespace vasktest

#endif  // VASK_TESTS_RELIABILITY_CRASH_TRACE_H_
