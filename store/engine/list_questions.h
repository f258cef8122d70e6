// The question a list answers, as the store remembers its latest answers
// under it (answer_memory.h): two questions read alike only when they would
// give the same rows.
#ifndef VASK_STORE_ENGINE_LIST_QUESTIONS_H_
#define VASK_STORE_ENGINE_LIST_QUESTIONS_H_

#include <string>

#include "store/engine/own_statements.h"

namespace vaski {

// The text naming an own statement's question: the statement's address,
// then each value, a text with its length first so that no two argument
// lists read alike. False when it cannot be had.
bool ownQuestion(std::string& question, const OwnStatement& statement, const Arg* args,
                 int count) noexcept;

// A caller's question is its formatted text, after zero bytes where an own
// statement's address stands. False when it cannot be had.
bool formattedQuestion(std::string& question, const char* text) noexcept;

}  // namespace vaski

#endif  // VASK_STORE_ENGINE_LIST_QUESTIONS_H_
