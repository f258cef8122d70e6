/* A program outside the project that uses the installed library. */
#include <stdio.h>
#include <vask/vask.h>

int main(void) {
  time_t t = 0;
  int rc = vaskGetLastModTime(&t);
  /* No store in the scratch support folder: the answer is "not found". */
  if (rc != VASK_ERR_NOT_FOUND) {
    fprintf(stderr, "unexpected result %d\n", rc);
    return 1;
  }
  return 0;
}
