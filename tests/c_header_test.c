/* The public interface compiles as C and its constants hold their values. */
#include <stdio.h>

#include "vask/vask.h"

/* Leaves the calling function with 1 at the first failed condition, printing its source text
   through #cond, so the checks after it do not run. The do-while wrapper makes a use followed by a
   semicolon one statement. */
#define CHECK(cond)                           \
  do {                                        \
    if (!(cond)) {                            \
      fprintf(stderr, "failed: %s\n", #cond); \
      return 1;                               \
    }                                         \
  } while (0)

int main(void) {
  vaskSession* session = NULL;
  VaskCollectionInfo collection;
  VaskPayloadInfo payload;
  CHECK(VASK_OK == 0 && VASK_ERR_FAILED == 1 && VASK_ERR_NO_MEMORY == 3);
  CHECK(VASK_ERR_IO == 4 && VASK_ERR_MISSING == 5 && VASK_ERR_CONSTRAINT == 6);
  CHECK(VASK_ERR_NOT_FOUND == 8 && VASK_ERR_NOT_OPEN == 9 && VASK_ERR_INVALID_ARG == 10);
  CHECK(VASK_ERR_ACCESS == 11 && VASK_ERR_DB == 12 && VASK_ERR_INCOMPATIBLE == 13);
  CHECK(VASK_ERR_BUSY == 14 && VASK_ERR_CONFLICT == 16);
  CHECK(VASK_STATE_UNINSTALLED == 0 && VASK_STATE_INSTALLED == 2 && VASK_STATE_ANY == 4);
  CHECK(VASK_CONSTRAINT_CONFLICTS == 0 && VASK_CONSTRAINT_UPGRADES == 1 &&
        VASK_CONSTRAINT_REQUIRES == 2);
  /* sizeof does not evaluate its operand, so naming members of the two uninitialised structures is
     well defined here: 4 bytes for tsInstalled, the width of a char pointer for signature. */
  CHECK(sizeof collection.tsInstalled == 4 && sizeof payload.signature == sizeof(char*));
  /* Null arguments are refused before anything runs. */
  CHECK(vaskOpenSession(NULL) == VASK_ERR_INVALID_ARG);
  CHECK(vaskSessionCommit(NULL) == VASK_ERR_INVALID_ARG);
  CHECK(vaskCloseSession(NULL) == VASK_ERR_INVALID_ARG);
  CHECK(vaskGetLastModTime(NULL) == VASK_ERR_INVALID_ARG);
  (void)session;
  return 0;
}
