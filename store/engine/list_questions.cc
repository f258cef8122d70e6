/*
 * Builds the keys under which list answers are remembered, one form for own statements and one for
 * a caller's formatted text. Both write into the caller's string; if memory runs out they leave it
 * empty and answer false instead of throwing.
 */
#include "store/engine/list_questions.h"

#include <cstring>

#include "store/engine/decimal_text.h"

namespace vaski {

bool ownQuestion(std::string& question, const OwnStatement& statement, const Arg* args,
                 int count) noexcept {
  try {
    const OwnStatement* address = &statement;
    question.assign(reinterpret_cast<const char*>(&address), sizeof address);
    for (int i = 0; i < count; ++i) {
      char digits[kDigitsSize];
      if (args[i].kind == ArgKind::kText) {
        // A null text reads as the text it is bound as.
        const char* text = args[i].text != nullptr ? args[i].text : "(NULL)";
        const std::size_t length = std::strlen(text);
        const char* start = decimal(static_cast<long long>(length), digits);
        // "ab" adds "t2:ab"; the int 7 adds "i7", the long 7 "l7".
        question += 't';
        question.append(start, digitsLength(start, digits));
        question += ':';
        question.append(text, length);
      } else {
        const char* start = decimal(args[i].number, digits);
        question += args[i].kind == ArgKind::kInt ? 'i' : 'l';
        question.append(start, digitsLength(start, digits));
      }
    }
    return true;
  } catch (...) {
    question.clear();
    return false;
  }
}

bool formattedQuestion(std::string& question, const char* text) noexcept {
  try {
    // No statement has a null address.
    question.assign(sizeof(void*), '\0');
    question += text;
    return true;
  } catch (...) {
    question.clear();
    return false;
  }
}

}  // namespace vaski
