/*
 * Looks a result code up in the shared result table for its log words.
 */
#include "plugin/result_words.h"

#include "vask/result_names.h"

namespace tesk {

const char* resultWords(int code) {
  const VaskiResultName* entry = vaskiFindResultName(code);
  return entry != nullptr ? entry->logWords : "an unknown result";
}

}  // namespace tesk
