// The unit of work the reliability tests write as an installer would: a
// collection with a payload and an installed upgrade of it.
#ifndef VASK_TESTS_SUPPORT_UNIT_OF_WORK_H_
#define VASK_TESTS_SUPPORT_UNIT_OF_WORK_H_

#include <string>

#include "vask/vask.h"

namespace vasktest {

// Payload base (product name "base") and upgrade ("upgrade", which
// upgrades base) of one family, both in collection, both signed "sig".
struct UnitOfWork {
  std::string collection;
  std::string collectionPayload;  // the collection's own payload identifier
  std::string family;
  std::string base;
  std::string baseVersion;
  std::string upgrade;
  std::string upgradeVersion;
};

// Adds the collection and both payloads, then sets base and upgrade
// installed (which writes the upgrade record). Stops at the first failure
// and gives its result; *step names the step that ran last.
int writeUnitOfWork(vaskSession* session, const UnitOfWork& unit, const char** step = nullptr);

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_UNIT_OF_WORK_H_
