#include "plugin/result_words.h"

#include "vask/vask.h"

namespace tesk {

const char* resultWords(int code) {
  switch (code) {
    case VASK_OK:
      return "success";
    case VASK_ERR_FAILED:
      return "general failure";
    case VASK_ERR_NO_MEMORY:
      return "out of memory";
    case VASK_ERR_IO:
      return "input/output failure";
    case VASK_ERR_MISSING:
      return "something needed is missing";
    case VASK_ERR_CONSTRAINT:
      return "a constraint of the store refused it";
    case VASK_ERR_NOT_FOUND:
      return "not found";
    case VASK_ERR_NOT_OPEN:
      return "the store is not open";
    case VASK_ERR_INVALID_ARG:
      return "invalid argument";
    case VASK_ERR_ACCESS:
      return "access refused";
    case VASK_ERR_DB:
      return "database failure";
    case VASK_ERR_INCOMPATIBLE:
      return "the store needs a newer library";
    case VASK_ERR_BUSY:
      return "the store is busy";
    case VASK_ERR_CONFLICT:
      return "a conflicting payload is installed";
    default:
      return "an unknown result";
  }
}

}  // namespace tesk
