// One unit of work for the crash explorer, run with the crash recorder
// preloaded: crash_unit UNIT DUMP_FOLDER. After each call whose success
// the unit relies on it puts a mark in the trace; after each commit it also
// writes the record as it then stands to DUMP_FOLDER/LABEL (outside the
// recorded folder). Exit 0 when every call succeeded.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reliability/crash_record_dump.h"
#include "vask/vask.h"

namespace {

std::string gDumps;

// Tells the recorder that a call returned: an unlink it does not make.
void mark(const char* label) { (void)unlink((std::string("/vask-crash-mark/") + label).c_str()); }

// The record as the session's own connection sees it now: a second
// connection here would drop the session's locks when it closes.
bool dumpStore(vaskSession* session, const char* label) {
  const std::string record = vasktest::recordDump(vaskSessionDatabase(session));
  FILE* out = std::fopen((gDumps + "/" + label).c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
  return std::fclose(out) == 0 && written;
}

bool committed(vaskSession* session, const char* label) {
  if (vaskSessionCommit(session) != VASK_OK) return false;
  mark(label);
  return dumpStore(session, label);
}

// Three transactions: a record, an install with an upgrade, a removal.
int sessionCommits() {
  vaskSession* s = nullptr;
  if (vaskOpenSession(&s) != VASK_OK) return 2;
  bool ok = vaskAddCollection(s, "C1", "C1-main") == VASK_OK &&
            vaskAddPayload(s, "C1", "P1", "fam", "One", "1", "sig1", nullptr, nullptr) == VASK_OK &&
            committed(s, "t1");
  const char* upgrades[] = {"P1", nullptr};
  ok = ok &&
       vaskAddPayload(s, "C1", "P2", "fam", "Two", "2", "sig2", nullptr, upgrades) == VASK_OK &&
       vaskSetInstallState(s, "C1", "P1", VASK_STATE_INSTALLED) == VASK_OK &&
       vaskSetInstallState(s, "C1", "P2", VASK_STATE_INSTALLED) == VASK_OK && committed(s, "t2");
  ok = ok && vaskSetInstallState(s, "C1", "P1", VASK_STATE_UNINSTALLED) == VASK_OK &&
       vaskSetInstallState(s, "C1", "P2", VASK_STATE_UNINSTALLED) == VASK_OK &&
       vaskRemovePayload(s, "P2") == VASK_OK && committed(s, "t3");
  if (vaskCloseSession(s) != VASK_OK) ok = false;
  return ok ? 0 : 3;
}

// The first open makes the folders and the file, and the first commit.
int firstCommit() {
  vaskSession* s = nullptr;
  if (vaskOpenSession(&s) != VASK_OK) return 2;
  const bool ok = vaskAddCollection(s, "C1", "C1-main") == VASK_OK && committed(s, "t1");
  vaskCloseSession(s);
  return ok ? 0 : 3;
}

// The first open of a store folder without a file: it makes the file, the
// schema and the look-up indexes, and the close commits nothing more.
int firstOpen() {
  vaskSession* s = nullptr;
  if (vaskOpenSession(&s) != VASK_OK) return 2;
  mark("opened");
  const bool dumped = dumpStore(s, "opened");
  return vaskCloseSession(s) == VASK_OK && dumped ? 0 : 3;
}

// A commit after the store folder was moved away and another folder put
// at its name: the library syncs the folder it holds, never the one the
// name now leads to.
int movedFolder() {
  vaskSession* s = nullptr;
  if (vaskOpenSession(&s) != VASK_OK) return 2;
  bool ok = vaskAddCollection(s, "C1", "C1-main") == VASK_OK;
  const char* support = std::getenv("VASK_SUPPORT_DIR");
  if (support == nullptr) return 64;
  const std::string folder = std::string(support) + "/Quillon/vask";
  ok = ok && std::rename(folder.c_str(), (folder + ".moved").c_str()) == 0 &&
       mkdir(folder.c_str(), 0755) == 0;
  ok = ok && committed(s, "t1");
  vaskCloseSession(s);
  return ok ? 0 : 3;
}

// An open and a close, nothing changed.
int openOnly() {
  vaskSession* s = nullptr;
  if (vaskOpenSession(&s) != VASK_OK) return 2;
  mark("opened");
  return vaskCloseSession(s) == VASK_OK ? 0 : 3;
}

// The store file given to another user first, so that the open adopts
// it (copied, synced, renamed into place) in every run.
int adoptForeign() {
  const char* support = std::getenv("VASK_SUPPORT_DIR");
  if (support == nullptr) return 2;
  const std::string file = std::string(support) + "/Quillon/vask/vask.db";
  if (::chown(file.c_str(), 65534, 65534) != 0) return 2;
  return openOnly();
}

int backup() {
  if (vaskBackup() != VASK_OK) return 2;
  mark("backup");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  gDumps = argv[2];
  const std::string unit = argv[1];
  int rc = 64;
  if (unit == "session") rc = sessionCommits();
  if (unit == "first-commit") rc = firstCommit();
  if (unit == "first-open") rc = firstOpen();
  if (unit == "moved-folder") rc = movedFolder();
  if (unit == "backup") rc = backup();
  if (unit == "open") rc = openOnly();
  if (unit == "adopt") rc = adoptForeign();
  return rc;
}
