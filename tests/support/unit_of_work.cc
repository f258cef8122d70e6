/*
 * Writes a collection, a base payload and its upgrade through the caller's session, then marks
 * both payloads installed. Each call runs just when the one before gave VASK_OK, and the step
 * label is set ahead of its call, so it names the failing one.
 */
#include "support/unit_of_work.h"

namespace vasktest {

int writeUnitOfWork(vaskSession* session, const UnitOfWork& unit, const char** step) {
  const char* ignored = nullptr;
  const char*& at = step != nullptr ? *step : ignored;
  const char* c = unit.collection.c_str();
  const char* upgrades[] = {unit.base.c_str(), nullptr};
  int rc;
  at = "add collection";
  if ((rc = vaskAddCollection(session, c, unit.collectionPayload.c_str())) != VASK_OK) return rc;
  at = "add base";
  if ((rc = vaskAddPayload(session, c, unit.base.c_str(), unit.family.c_str(), "base",
                           unit.baseVersion.c_str(), "sig", nullptr, nullptr)) != VASK_OK) {
    return rc;
  }
  at = "add upgrade";
  if ((rc = vaskAddPayload(session, c, unit.upgrade.c_str(), unit.family.c_str(), "upgrade",
                           unit.upgradeVersion.c_str(), "sig", nullptr, upgrades)) != VASK_OK) {
    return rc;
  }
  at = "install base";
  if ((rc = vaskSetInstallState(session, c, unit.base.c_str(), VASK_STATE_INSTALLED)) != VASK_OK) {
    return rc;
  }
  at = "install upgrade";
  return vaskSetInstallState(session, c, unit.upgrade.c_str(), VASK_STATE_INSTALLED);
}

}  // namespace vasktest
