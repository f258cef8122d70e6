/*
 * Turns a recorded list of file-system calls into the file trees a crash could leave behind, and
 * writes such a tree out for checking. readTrace parses the recording into Records, snapshot
 * captures the tree before them, and crashStates replays the records on copies of that tree, once
 * per choice of which unsynced ones survived. What counts as synced is decided by durable, what a
 * record does by apply, and whether two trees are the same state by fingerprint. File content is
 * keyed by inode and not by path throughout, so renames and hard links move names without touching
 * bytes.
 */
#include "reliability/crash_trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "support/file_bytes.h"

namespace vasktest {

namespace {

// "a/b/c" gives "a/b", and a bare "c" gives "", which is how relative() spells the root. A sync of
// the root folder therefore matches names made directly in it.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Relative to root, "" for root itself; false when outside it.
bool relative(const std::string& root, const std::string& path, std::string& out) {
  if (path == root) {
    out.clear();
    return true;
  }
  // The character after the prefix must be a slash: with root "/tmp/a", the path "/tmp/ab/x"
  // shares the prefix but is refused. The size test comes first so that this character exists.
  if (path.compare(0, root.size(), root) != 0 || path.size() <= root.size() ||
      path[root.size()] != '/') {
    return false;
  }
  out = path.substr(root.size() + 1);
  return true;
}

void walk(const std::string& root, const std::string& at, Tree& tree) {
  DIR* folder = opendir((root + (at.empty() ? "" : "/" + at)).c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = at.empty() ? name : at + "/" + name;
    struct stat info;
    // lstat does not follow links, so a symbolic link is neither folder nor regular file here and
    // stays out of the tree.
    if (lstat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      tree.folders.insert(path);
      walk(root, path, tree);
    } else if (S_ISREG(info.st_mode)) {
      const auto inode = static_cast<std::uint64_t>(info.st_ino);
      tree.names[path] = inode;
      // Hard links share an inode, so the content is read once, for the first name met.
      if (tree.data.count(inode) == 0)
        tree.data[inode] = vasktest::readFileBytes(root + "/" + path);
    }
  }
  closedir(folder);
}

// Must accept records in any order and with earlier ones left out, since crashStates replays
// subsets and shuffles. A record whose source name is absent changes nothing.
void apply(Tree& tree, const Record& r) {
  switch (r.op) {
    case Op::kCreate:
      tree.names[r.path] = r.inode;
      // Makes an empty entry only if there is none. In a shuffled replay a write may come before
      // its file's creation, and those bytes have to stay.
      tree.data[r.inode];
      break;
    case Op::kWrite: {
      std::string& bytes = tree.data[r.inode];
      const std::size_t end = static_cast<std::size_t>(r.offset) + r.data.size();
      // A write past the end fills the gap with zeros: 5 bytes at offset 10 of a 4-byte file give
      // 15 bytes, with 4 to 9 zero.
      if (bytes.size() < end) bytes.resize(end, '\0');
      bytes.replace(static_cast<std::size_t>(r.offset), r.data.size(), r.data);
      break;
    }
    case Op::kTruncate:
      tree.data[r.inode].resize(static_cast<std::size_t>(r.offset), '\0');
      break;
    case Op::kMkdir:
      tree.folders.insert(r.path);
      break;
    case Op::kRmdir:
      tree.folders.erase(r.path);
      break;
    case Op::kUnlink:
      // Only the name goes. The bytes stay in data because another link may still lead to the
      // inode.
      tree.names.erase(r.path);
      break;
    case Op::kRename: {
      auto found = tree.names.find(r.path);
      if (found == tree.names.end()) break;
      const std::uint64_t inode = found->second;
      tree.names.erase(found);
      tree.names[r.other] = inode;
      break;
    }
    case Op::kLink: {
      auto found = tree.names.find(r.path);
      if (found != tree.names.end()) tree.names[r.other] = found->second;
      break;
    }
    // A sync has no effect on the tree itself; it counts only in durable(), which looks for it in
    // the trace.
    case Op::kSync:
    case Op::kMark:
    case Op::kAttr:
      break;
  }
}

bool isNameOp(Op op) {
  return op == Op::kCreate || op == Op::kMkdir || op == Op::kRmdir || op == Op::kUnlink ||
         op == Op::kRename || op == Op::kLink;
}

// Whether record k has reached the disk for sure by point p: its file was
// synced after it (data), or every folder whose names it changed (names).
bool durable(const std::vector<Record>& trace, std::size_t k, std::size_t p) {
  const Record& r = trace[k];
  // Owner and mode changes leave the states as they are (not modelled).
  if (r.op == Op::kSync || r.op == Op::kMark || r.op == Op::kAttr) return true;
  std::vector<std::string> folders;
  if (isNameOp(r.op)) {
    folders.push_back(folderOf(r.path));
    if (r.op == Op::kRename || r.op == Op::kLink) folders.push_back(folderOf(r.other));
  }
  for (const std::string& folder : folders) {
    bool synced = false;
    // Only syncs after record k and before point p count. A rename between two folders needs both
    // synced, though not by the same call.
    for (std::size_t j = k + 1; j < p && !synced; ++j) {
      synced = trace[j].op == Op::kSync && trace[j].path == folder;
    }
    if (!synced) return false;
  }
  if (!folders.empty()) return true;
  for (std::size_t j = k + 1; j < p; ++j) {
    // Matched by inode, so a sync made after the file was renamed still covers data written under
    // the old name.
    if (trace[j].op == Op::kSync && trace[j].inode == r.inode) return true;
  }
  return false;
}

// Equal for trees with the same folders, names and content. Inode numbers are left out, and so are
// bytes no name leads to, as neither shows once the tree is written out. A zero byte ends each
// field because paths cannot contain one.
std::string fingerprint(const Tree& tree) {
  std::string all;
  for (const std::string& folder : tree.folders) all += "d" + folder + '\0';
  for (const auto& [path, inode] : tree.names) {
    auto found = tree.data.find(inode);
    const std::string& bytes = found != tree.data.end() ? found->second : std::string();
    all += "f" + path + '\0' + std::to_string(std::hash<std::string>()(bytes)) + '\0' +
           std::to_string(bytes.size()) + '\0';
  }
  return all;
}

}  // namespace

std::vector<Record> readTrace(const std::string& traceFile, const std::string& root) {
  const std::string bytes = vasktest::readFileBytes(traceFile);
  std::vector<Record> out;
  std::size_t at = 0;
  // Inodes are renumbered at each creation: a number the system hands out
  // again after an unlink is another file.
  std::map<std::uint64_t, std::uint64_t> current;
  // Starts far above ordinary inode numbers, to keep created files apart from those that existed
  // before the trace and keep their own number.
  std::uint64_t fresh = std::uint64_t{1} << 48;
  while (at + sizeof(RecordHeader) <= bytes.size()) {
    RecordHeader header;
    std::memcpy(&header, bytes.data() + at, sizeof header);
    at += sizeof header;
    const std::size_t need = header.pathSize + header.otherSize + header.dataSize;
    // A record cut short at the end of the trace ends the reading; the complete ones before it are
    // returned.
    if (at + need > bytes.size()) break;
    Record r;
    r.op = static_cast<Op>(header.op);
    const std::string path = bytes.substr(at, header.pathSize);
    const std::string other = bytes.substr(at + header.pathSize, header.otherSize);
    r.data = bytes.substr(at + header.pathSize + header.otherSize, header.dataSize);
    at += need;
    r.offset = header.offset;
    // A mark carries a label, not a path under root, so it is kept as written.
    if (r.op == Op::kMark) {
      r.path = path;
      r.other = other;
    } else {
      // The position has already moved past the record, so skipping it leaves the next header in
      // the right place.
      if (!relative(root, path, r.path)) continue;
      if (!other.empty() && !relative(root, other, r.other)) continue;
    }
    if (r.op == Op::kCreate) {
      // Later records with this number now go to the newest file: if inode 7 is created twice, the
      // first becomes 2^48 and the second 2^48 + 1.
      current[header.inode] = fresh;
      r.inode = fresh++;
    } else {
      auto found = current.find(header.inode);
      // A file older than the trace keeps the system's number, the same key snapshot() uses. The
      // start tree must therefore be taken from the very files the trace was recorded on.
      r.inode = found != current.end() ? found->second : header.inode;
    }
    out.push_back(std::move(r));
  }
  return out;
}

Tree snapshot(const std::string& root) {
  Tree tree;
  tree.folders.insert("");
  walk(root, "", tree);
  return tree;
}

bool materialize(const Tree& tree, const std::string& root) {
  // Parents sort before their children; a folder whose parent did not
  // reach the disk is not there either.
  std::set<std::string> made = {""};
  for (const std::string& folder : tree.folders) {
    // The root is skipped because it must exist already. A folder left out here is missing from
    // made too, so everything below it is left out in turn.
    if (folder.empty() || made.count(folderOf(folder)) == 0) continue;
    const std::string path = root + "/" + folder;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    made.insert(folder);
  }
  // Each name is written as a file of its own, so hard links come out as separate files with equal
  // content.
  for (const auto& [path, inode] : tree.names) {
    // A name whose folder is not (yet) on the disk has nowhere to be.
    if (made.count(folderOf(path)) == 0) continue;
    auto found = tree.data.find(inode);
    if (!vasktest::writeFile(root + "/" + path,
                             found != tree.data.end() ? found->second : std::string())) {
      return false;
    }
    chmod((root + "/" + path).c_str(), 0644);
  }
  return true;
}

std::vector<CrashState> crashStates(const Tree& start, const std::vector<Record>& trace,
                                    int samples, bool everyRecord, std::mt19937_64& random,
                                    CrashCoverage* coverage) {
  // A point p means records 0 to p-1 ran, so 0 is a crash before the first.
  std::vector<std::size_t> points = {0};
  for (std::size_t k = 0; k < trace.size(); ++k) {
    const Op op = trace[k].op;
    if (everyRecord || op == Op::kSync || op == Op::kRename || op == Op::kUnlink ||
        op == Op::kLink || op == Op::kMark) {
      points.push_back(k + 1);
    }
  }
  points.push_back(trace.size());
  // The list is in ascending order, so duplicates are neighbours. Five records with a sync at 2
  // and a mark at 4 give 0, 3, 5, 5 and then 0, 3, 5.
  points.erase(std::unique(points.begin(), points.end()), points.end());

  std::vector<CrashState> states;
  // A state met again at a later point is checked as of that point: more
  // of the unit's calls had returned by then.
  std::unordered_map<std::string, std::size_t> seen;
  const auto add = [&](Tree tree, std::size_t after, std::string how) {
    // The index stored is the place the state takes if push_back follows, so nothing may be added
    // to states in between.
    const auto [found, fresh] = seen.emplace(fingerprint(tree), states.size());
    if (!fresh) {
      CrashState& earlier = states[found->second];
      if (after > earlier.after) {
        earlier.after = after;
        earlier.how = std::move(how);
      }
      return;
    }
    states.push_back(CrashState{std::move(tree), after, std::move(how)});
  };
  for (const std::size_t p : points) {
    std::vector<bool> required(p);
    std::vector<std::size_t> optional;
    for (std::size_t k = 0; k < p; ++k) {
      // Worked out afresh for each point, since a sync between two points turns earlier optional
      // records into required ones.
      required[k] = durable(trace, k, p);
      if (!required[k]) optional.push_back(k);
    }
    // With p = 4, record 1 durable and 0, 2, 3 kept but shuffled to 3, 0, 2, the records are
    // applied as 3, 1, 0, 2. An optional record not in kept simply leaves its place empty.
    const auto build = [&](const std::vector<std::size_t>& kept, bool shuffled) {
      std::vector<std::size_t> order = kept;
      if (shuffled) std::shuffle(order.begin(), order.end(), random);
      Tree tree = start;
      std::size_t next = 0;
      // Optional records take the places of optional records, in their
      // (maybe shuffled) order; the durable ones keep their own.
      std::vector<std::size_t> keptSorted = kept;
      std::sort(keptSorted.begin(), keptSorted.end());
      std::size_t slot = 0;
      for (std::size_t k = 0; k < p; ++k) {
        if (required[k]) {
          apply(tree, trace[k]);
        } else if (slot < keptSorted.size() && keptSorted[slot] == k) {
          apply(tree, trace[order[next++]]);
          ++slot;
        }
      }
      return tree;
    };
    // Every combination of the unsynced name changes and of the files whose
    // unsynced data reached the disk: an order the unit depends on is
    // checked at every point, not by chance.
    std::vector<std::size_t> names;
    std::vector<std::uint64_t> files;
    for (std::size_t k : optional) {
      if (isNameOp(trace[k].op)) {
        names.push_back(k);
      } else if (std::find(files.begin(), files.end(), trace[k].inode) == files.end()) {
        files.push_back(trace[k].inode);
      }
    }
    if (coverage != nullptr) ++coverage->points;
    if (names.size() + files.size() <= kMaxCombined) {
      // The low bits of the mask stand for name changes, the bits above them for files. With names
      // {2, 5} and one file, mask 5 (binary 101) keeps record 2 and the file's data and drops
      // record 5. With nothing optional there is one combination, the synced state.
      const std::size_t combinations = std::size_t{1} << (names.size() + files.size());
      for (std::size_t mask = 0; mask < combinations; ++mask) {
        std::vector<std::size_t> kept;
        for (std::size_t k : optional) {
          if (isNameOp(trace[k].op)) {
            const std::size_t at =
                static_cast<std::size_t>(std::find(names.begin(), names.end(), k) - names.begin());
            if ((mask >> at & 1) != 0) kept.push_back(k);
          } else {
            const std::size_t at = static_cast<std::size_t>(
                std::find(files.begin(), files.end(), trace[k].inode) - files.begin());
            if ((mask >> (names.size() + at) & 1) != 0) kept.push_back(k);
          }
        }
        add(build(kept, false), p,
            mask == 0                  ? "only what was synced"
            : mask + 1 == combinations ? "everything"
                                       : "names and files combination " + std::to_string(mask));
      }
    } else {
      if (coverage != nullptr) ++coverage->sampledPoints;
      // Too many to combine, but the two extremes are still built every time; the random subsets
      // below fill in between.
      add(build({}, false), p, "only what was synced");
      add(build(optional, false), p, "everything");
    }
    std::bernoulli_distribution coin(0.5);
    for (int s = 0; s < samples && !optional.empty(); ++s) {
      std::vector<std::size_t> kept;
      for (std::size_t k : optional) {
        if (coin(random)) kept.push_back(k);
      }
      // Every second sample is shuffled, so with samples = 1 only an ordered subset is tried.
      const bool shuffled = s % 2 == 1;
      add(build(kept, shuffled), p, shuffled ? "a shuffled subset" : "a subset");
    }
    // The last unsynced write torn: only its first sectors reached the disk.
    for (auto it = optional.rbegin(); it != optional.rend(); ++it) {
      const Record& last = trace[*it];
      // Walks back to the newest unsynced write longer than 512 bytes, passing over other records,
      // and tears only that one.
      if (last.op != Op::kWrite || last.data.size() <= 512) continue;
      for (const std::size_t sector : {std::size_t{512}, std::size_t{4096}}) {
        if (last.data.size() <= sector) continue;
        // The cut is a whole number of sectors and always shorter than the write: 700 bytes at 512
        // give 0 or 512, and 10000 bytes at 4096 give 0, 4096 or 8192.
        const std::size_t cut = sector * std::uniform_int_distribution<std::size_t>(
                                             0, (last.data.size() - 1) / sector)(random);
        std::vector<std::size_t> kept;
        for (std::size_t k : optional) {
          if (k != *it) kept.push_back(k);
        }
        // All other optional records are kept, and the shortened write goes on top of them.
        Tree tree = build(kept, false);
        Record torn = last;
        torn.data.resize(cut);
        apply(tree, torn);
        add(std::move(tree), p, "torn at " + std::to_string(sector) + " bytes");
      }
      break;
    }
  }
  return states;
}

// A mark at index k had been made in a state when its after is greater than k. For an unknown
// label the result is the trace's size, which no state's after exceeds, so the mark counts as
// never reached.
std::size_t markIndex(const std::vector<Record>& trace, const std::string& label) {
  for (std::size_t k = 0; k < trace.size(); ++k) {
    if (trace[k].op == Op::kMark && trace[k].path == label) return k;
  }
  return trace.size();
}

}  // namespace vasktest
