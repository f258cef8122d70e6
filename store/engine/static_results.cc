#include "store/engine/static_results.h"

namespace vaski {

const char* const empty_string = "";
const char* const empty_list[1] = {nullptr};

}  // namespace vaski
