// Makes a store whose marker collection holds N installed payloads:
//   store_generator N
// The store goes where the library puts it: below VASK_SUPPORT_DIR (default
// /var/lib), so point that at a scratch folder first.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/system/location.h"
#include "store_generator.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const long payloads = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || end == argv[1] || *end != '\0' || payloads < 0) {
    std::fprintf(stderr, "usage: VASK_SUPPORT_DIR=FOLDER store_generator PAYLOADS\n");
    return 2;
  }
  if (std::getenv("VASK_SUPPORT_DIR") == nullptr) {
    std::fprintf(stderr,
                 "store_generator: set VASK_SUPPORT_DIR; it never writes the machine's store\n");
    return 2;
  }
  std::string path;
  if (!vaski::databaseFilePath(path)) {
    std::fprintf(stderr, "store_generator: no store path\n");
    return 1;
  }
  if (!vaskbench::generateMarkerStore(path, payloads)) {
    std::fprintf(stderr, "store_generator: could not make %s (it must not exist yet)\n",
                 path.c_str());
    return 1;
  }
  std::printf("%s: marker collection with %ld payloads\n", path.c_str(), payloads);
  return 0;
}
