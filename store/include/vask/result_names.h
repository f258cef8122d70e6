// The result codes of vask.h by name and in words: one table for every
// program that tells a person or a log which code a call gave. Header only,
// so that a program that uses the library through its C interface alone
// compiles it in. C++17.
#ifndef VASK_RESULT_NAMES_H_
#define VASK_RESULT_NAMES_H_

#include "vask/vask.h"

struct VaskiResultName {
  int code;
  const char* name;      // "VASK_ERR_BUSY"
  const char* words;     // "the store is busy", for a person reading a message
  const char* logWords;  // the installer log's words for it
};

inline constexpr VaskiResultName kVaskiResultNames[] = {
    {VASK_OK, "VASK_OK", "success", "success"},
    {VASK_ERR_FAILED, "VASK_ERR_FAILED", "general failure", "general failure"},
    {VASK_ERR_NO_MEMORY, "VASK_ERR_NO_MEMORY", "out of memory", "out of memory"},
    {VASK_ERR_IO, "VASK_ERR_IO", "input/output or file-system failure", "input/output failure"},
    {VASK_ERR_MISSING, "VASK_ERR_MISSING", "something the operation needs is absent",
     "something needed is missing"},
    {VASK_ERR_CONSTRAINT, "VASK_ERR_CONSTRAINT", "a unique key or a trigger refused it",
     "a constraint of the store refused it"},
    {VASK_ERR_NOT_FOUND, "VASK_ERR_NOT_FOUND", "nothing found", "not found"},
    {VASK_ERR_NOT_OPEN, "VASK_ERR_NOT_OPEN", "the session holds no data store",
     "the store is not open"},
    {VASK_ERR_INVALID_ARG, "VASK_ERR_INVALID_ARG", "a required argument is missing or unusable",
     "invalid argument"},
    {VASK_ERR_ACCESS, "VASK_ERR_ACCESS", "access refused", "access refused"},
    {VASK_ERR_DB, "VASK_ERR_DB", "database failure", "database failure"},
    {VASK_ERR_INCOMPATIBLE, "VASK_ERR_INCOMPATIBLE",
     "the store needs a newer version of the library", "the store needs a newer library"},
    {VASK_ERR_BUSY, "VASK_ERR_BUSY", "the store is busy", "the store is busy"},
    {VASK_ERR_CONFLICT, "VASK_ERR_CONFLICT", "a conflicting payload is installed",
     "a conflicting payload is installed"},
};

// The entry of code; null for a code the interface does not define.
inline constexpr const VaskiResultName* vaskiFindResultName(int code) {
  for (const VaskiResultName& entry : kVaskiResultNames) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

#endif  // VASK_RESULT_NAMES_H_
