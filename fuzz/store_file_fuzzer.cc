// Whatever bytes lie in the store's place: the library opens, reads, writes,
// commits, backs up and closes with result codes only. A damaged file may
// be refused or read as far as it goes; it never crashes or hangs a caller.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vask/result_names.h"
#include "vask/vask.h"

namespace {

// Writes the input as the database file; an empty input gives an empty file and still counts as
// placed.
bool placeImage(const std::uint8_t* data, std::size_t size) {
  const std::string folder = vaskfuzz::storeFolder();
  // The results are ignored, as the folders may exist already; if one is really missing, the open
  // below fails.
  mkdir((vaskfuzz::supportFolder() + "/Quillon").c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  // SQLite could play a journal left by an earlier input back into this image, and the run would
  // then depend on more than its own bytes.
  unlink((vaskfuzz::databasePath() + "-journal").c_str());
  const int fd =
      open(vaskfuzz::databasePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = write(fd, data, size);
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

// A result code the interface defines.
bool isResultCode(int rc) { return vaskiFindResultName(rc) != nullptr; }

// Any defined code passes, errors included, since a damaged image may make any of these calls
// fail.
void expectCode(int rc, const char* call) {
  VASK_FUZZ_CHECK(isResultCode(rc), std::string(call) + " gave " + std::to_string(rc));
}

void walk(const char** list) {
  for (const char** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
    // Reading the first byte makes a bad entry pointer show here; volatile keeps the compiler from
    // dropping the read.
    volatile char first = **entry;
    (void)first;
  }
}

}  // namespace

VASK_FUZZ_TARGET(vaskFuzzStoreFile) {
  VASK_FUZZ_CHECK(placeImage(data, size), "cannot place the image");

  time_t modTime = 0;
  expectCode(vaskGetLastModTime(&modTime), "vaskGetLastModTime");
  expectCode(vaskVerifyIntegrity(), "vaskVerifyIntegrity");

  vaskSession* session = nullptr;
  const int opened = vaskOpenSessionNoCreate(&session);
  expectCode(opened, "vaskOpenSessionNoCreate");
  if (opened == VASK_OK) {
    // Each list is walked even when its call failed, so list must then be null or still point at a
    // readable list.
    const char** list = nullptr;
    expectCode(vaskGetCollections(session, &list), "vaskGetCollections");
    walk(list);
    expectCode(vaskGetPayloads(session, VASK_STATE_ANY, &list), "vaskGetPayloads");
    walk(list);
    expectCode(vaskGetUpgradedPayloadsKeysAndValues(session, &list),
               "vaskGetUpgradedPayloadsKeysAndValues");
    walk(list);
    // From here on the identifiers are fixed; the image need not hold them, as not found is a
    // result code like the others.
    expectCode(vaskGetCollectionPayloads(session, VASK_STATE_ANY, "c", &list),
               "vaskGetCollectionPayloads");
    walk(list);
    expectCode(vaskGetPayloadCollectionsAcrossUpgrades(session, VASK_STATE_ANY, "p", &list),
               "vaskGetPayloadCollectionsAcrossUpgrades");
    walk(list);
    expectCode(vaskGetCollectionDataKeysAndValues(session, "c", 1, &list),
               "vaskGetCollectionDataKeysAndValues");
    walk(list);
    VaskCollectionInfo collection = {};
    expectCode(vaskGetCollection(session, "c", &collection), "vaskGetCollection");
    VaskPayloadInfo payload = {};
    expectCode(vaskGetPayload(session, "p", &payload), "vaskGetPayload");
    int state = 0;
    expectCode(vaskGetInstallState(session, "c", "p", &state), "vaskGetInstallState");

    // The writes an installer makes, then taking them back.
    const char* upgrades[] = {"old", nullptr};
    // No step depends on the success of the one before, so later writes also run when their
    // collection or payload could not be added.
    expectCode(vaskAddCollection(session, "c", "{c}"), "vaskAddCollection");
    expectCode(vaskAddPayload(session, "c", "p", "f", "n", "1", "s", nullptr, upgrades),
               "vaskAddPayload");
    expectCode(vaskSetInstallState(session, "c", "p", VASK_STATE_INSTALLED), "vaskSetInstallState");
    // The commit stands between the additions and the removals, so the rollback below can take
    // back only the removals. The next input overwrites whatever stays in the file.
    expectCode(vaskSessionCommit(session), "vaskSessionCommit");
    expectCode(vaskSetInstallState(session, "c", "p", VASK_STATE_UNINSTALLED),
               "vaskSetInstallState");
    expectCode(vaskRemovePayload(session, "p"), "vaskRemovePayload");
    expectCode(vaskRemoveCollection(session, "c"), "vaskRemoveCollection");
    expectCode(vaskSessionRollback(session), "vaskSessionRollback");
    expectCode(vaskCloseSession(session), "vaskCloseSession");
  } else {
    VASK_FUZZ_CHECK(session == nullptr, "a failed open handed out a session");
  }
  // Runs whether or not the store opened, and after the session is closed, so the backup also
  // meets images that the open refused.
  expectCode(vaskBackup(), "vaskBackup");
  return 0;
}
