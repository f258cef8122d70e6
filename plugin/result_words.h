// The store's result codes in words, for the commands' log lines.
#ifndef VASK_PLUGIN_RESULT_WORDS_H_
#define VASK_PLUGIN_RESULT_WORDS_H_

namespace tesk {

// "the store is busy" for VASK_ERR_BUSY; "an unknown result" for a code the
// interface does not define.
const char* resultWords(int code);

}  // namespace tesk

#endif  // VASK_PLUGIN_RESULT_WORDS_H_
