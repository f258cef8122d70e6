/*
 * Turns store look-ups into the plain answers the commands act on, so no result code reaches a
 * caller. The object behind pointLookups() has no state of its own and serves whatever session is
 * passed in.
 */
#include "plugin/marker_questions.h"

#include "store/interface/link_lookups.h"
#include "vask/marker_collection.h"

namespace tesk {

namespace {

class PointLookups : public MarkerQuestions {
 public:
  bool recordedAsInstalled(vaskSession* session, const char* payloadID) const override {
    return vaski::findLink(session, MarkerCollectionID, payloadID, VASK_STATE_INSTALLED) == VASK_OK;
  }
  InstalledHolders installedHolders(vaskSession* session, const char* payloadID) const override {
    InstalledHolders holders;
    if (vaski::findHolders(session, payloadID, VASK_STATE_INSTALLED, &holders.count,
                           &holders.first) != VASK_OK) {
      // Drops anything a failed look-up filled in, so failure reads as count 0 without a name.
      holders = InstalledHolders();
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
