#include "plugin/store_boundary.h"

#include <sqlite3.h>

#include "store/interface/link_lookups.h"
#include "store/interface/session.h"
#include "vask/marker_collection.h"

namespace tesk {

bool holdsPendingChanges(const vaskSession* session) noexcept {
  const VaskiDataStore* store = vaski::storeHere(session);
  // The tests run left to right, so SQLite is asked only about the handle of an open store.
  // Autocommit is 0 from BEGIN until COMMIT or ROLLBACK, hence 0 means changes may be pending.
  return store != nullptr && store->status == VASK_OK && store->db != nullptr &&
         sqlite3_get_autocommit(store->db) == 0;
}

namespace {

class PointLookups : public MarkerQuestions {
 public:
  bool recordedAsInstalled(vaskSession* session, const char* payloadID) const override {
    return vaski::findLink(session, MarkerCollectionID, payloadID, VASK_STATE_INSTALLED) == VASK_OK;
  }
  InstalledHolders installedHolders(vaskSession* session, const char* payloadID) const override {
    InstalledHolders holders;
    const int rc = vaski::findHolders(session, payloadID, VASK_STATE_INSTALLED, &holders.count,
                                      &holders.first);
    if (rc != VASK_OK) {
      holders = InstalledHolders();
      if (rc != VASK_ERR_NOT_FOUND) holders.failure = rc;
    }
    return holders;
  }
  bool markerLeftEmpty(vaskSession* session) const override {
    return vaski::findAnyMember(session, MarkerCollectionID) == VASK_ERR_NOT_FOUND;
  }
};

}  // namespace

const MarkerQuestions& pointLookups() {
  static const PointLookups lookups;
  return lookups;
}

}  // namespace tesk
