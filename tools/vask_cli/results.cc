#include "vask_cli/results.h"

#include <vask/vask.h>

namespace vaskcli {

namespace {

struct ResultText {
  int code;
  const char* name;
  const char* words;
};

constexpr ResultText kResults[] = {
    {VASK_OK, "VASK_OK", "success"},
    {VASK_ERR_FAILED, "VASK_ERR_FAILED", "general failure"},
    {VASK_ERR_NO_MEMORY, "VASK_ERR_NO_MEMORY", "out of memory"},
    {VASK_ERR_IO, "VASK_ERR_IO", "input/output or file-system failure"},
    {VASK_ERR_MISSING, "VASK_ERR_MISSING", "something the operation needs is absent"},
    {VASK_ERR_CONSTRAINT, "VASK_ERR_CONSTRAINT", "a unique key or a trigger refused it"},
    {VASK_ERR_NOT_FOUND, "VASK_ERR_NOT_FOUND", "nothing found"},
    {VASK_ERR_NOT_OPEN, "VASK_ERR_NOT_OPEN", "the session holds no data store"},
    {VASK_ERR_INVALID_ARG, "VASK_ERR_INVALID_ARG", "a required argument is missing or unusable"},
    {VASK_ERR_ACCESS, "VASK_ERR_ACCESS", "access refused"},
    {VASK_ERR_DB, "VASK_ERR_DB", "database failure"},
    {VASK_ERR_INCOMPATIBLE, "VASK_ERR_INCOMPATIBLE",
     "the store needs a newer version of the library"},
    {VASK_ERR_BUSY, "VASK_ERR_BUSY", "the store is busy"},
    {VASK_ERR_CONFLICT, "VASK_ERR_CONFLICT", "a conflicting payload is installed"},
};

const ResultText* find(int code) {
  for (const ResultText& r : kResults) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

}  // namespace

std::string resultName(int code) {
  const ResultText* r = find(code);
  return r ? r->name : "unknown result code";
}

std::string resultWords(int code) {
  const ResultText* r = find(code);
  return r ? r->words : "result code " + std::to_string(code);
}

std::string describeResult(int code) {
  const ResultText* r = find(code);
  if (!r) return "unknown result code " + std::to_string(code);
  return std::string(r->words) + " (" + r->name + ")";
}

int exitStatusFor(int code) {
  switch (code) {
    case VASK_OK:
      return kExitOk;
    case VASK_ERR_BUSY:
      return kExitBusy;
    case VASK_ERR_ACCESS:
      return kExitAccess;
    case VASK_ERR_INCOMPATIBLE:
      return kExitIncompatible;
    default:
      return kExitFailure;
  }
}

Failure::Failure(const std::string& doing, int code) : Failure(doing, code, exitStatusFor(code)) {}

Failure::Failure(const std::string& doing, int code, int exitStatus)
    : Failure(Told{}, doing + ": " + resultWords(code), code, exitStatus) {}

Failure::Failure(Told, const std::string& words, int code, int exitStatus)
    : std::runtime_error(words), code_(code), exitStatus_(exitStatus) {}

Failure Failure::told(const std::string& words, int code, int exitStatus) {
  return Failure(Told{}, words, code, exitStatus);
}

std::string Failure::message() const {
  return std::string(what()) + " (" + resultName(code_) + ")";
}

}  // namespace vaskcli
