// The questions the payload-data commands ask the store before they write:
// is the payload recorded in the marker collection already, which
// collections hold it as installed, and is the marker collection left
// empty. The commands take their answers from pointLookups()
// (store_boundary.h); a test can put others in their place.
#ifndef VASK_PLUGIN_MARKER_QUESTIONS_H_
#define VASK_PLUGIN_MARKER_QUESTIONS_H_

#include <string>

#include "vask/vask.h"

namespace tesk {

// The collections that hold a payload as installed: none, exactly one
// (named in `first`), or more than one; or, when the look-up failed, its
// code in `failure` (and count 0): then nothing is known.
struct InstalledHolders {
  int count = 0;  // 0, 1, or 2 for two or more
  std::string first;
  int failure = VASK_OK;
};

class MarkerQuestions {
 public:
  virtual ~MarkerQuestions() = default;
  // True when the marker collection holds payloadID as installed; a look-up
  // that fails answers false.
  virtual bool recordedAsInstalled(vaskSession* session, const char* payloadID) const = 0;
  virtual InstalledHolders installedHolders(vaskSession* session, const char* payloadID) const = 0;
  // True only when the marker collection is known to hold no payload, in any
  // state; a look-up that fails answers false.
  virtual bool markerLeftEmpty(vaskSession* session) const = 0;
};

}  // namespace tesk

#endif  // VASK_PLUGIN_MARKER_QUESTIONS_H_
