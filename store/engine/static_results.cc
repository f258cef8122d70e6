/*
 * Defines the shared empty results; the included extern declarations give these constants external
 * linkage.
 */
#include "store/engine/static_results.h"

namespace vaski {

const char* const kEmptyString = "";
const char* const kEmptyList[1] = {nullptr};

}  // namespace vaski
