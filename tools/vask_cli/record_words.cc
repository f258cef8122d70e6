/*
 * Translates install states and constraint types to words through two small tables, and reads a
 * state filter back from what was typed. The functions differ mainly in what they give for a
 * number the tables lack: a fixed "unknown", a phrase with the number, or the number alone.
 */
#include "vask_cli/record_words.h"

#include <vask/vask.h>

#include <cctype>

namespace vaskcli {

namespace {

struct Named {
  std::int64_t number;
  const char* name;
};

constexpr Named kInstallStates[] = {{VASK_STATE_UNINSTALLED, "uninstalled"},
                                    {VASK_STATE_INSTALLED, "installed"}};
constexpr const char* kAnyState = "any";

constexpr Named kConstraintTypes[] = {{VASK_CONSTRAINT_CONFLICTS, "conflicts"},
                                      {VASK_CONSTRAINT_UPGRADES, "upgrades"},
                                      {VASK_CONSTRAINT_REQUIRES, "requires"}};

constexpr const char* kUnknown = "unknown";

// Gives null for a number not in the table, so each caller picks its own fallback.
template <std::size_t N>
const char* nameIn(const Named (&names)[N], std::int64_t number) {
  for (const Named& named : names) {
    if (named.number == number) return named.name;
  }
  return nullptr;
}

}  // namespace

std::string stateName(int installState) {
  const char* name = nameIn(kInstallStates, installState);
  return name ? name : kUnknown;
}

std::string stateText(int installState) {
  const char* name = nameIn(kInstallStates, installState);
  return name ? name : "state " + std::to_string(installState);
}

std::string stateFilterName(int installState) {
  // "any" is a filter and not a stored state, so it is checked apart from the table.
  if (installState == VASK_STATE_ANY) return kAnyState;
  const char* name = nameIn(kInstallStates, installState);
  return name ? name : std::to_string(installState);
}

std::optional<int> stateFilterFrom(const std::string& value) {
  std::string word = value;
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == kAnyState) return VASK_STATE_ANY;
  for (const Named& named : kInstallStates) {
    if (word == named.name) return static_cast<int>(named.number);
  }
  // Exactly one digit is taken, so "3" gives 3 while "03", "12" and an empty value give nothing.
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '0' + VASK_STATE_ANY) return word[0] - '0';
  return std::nullopt;
}

std::string constraintName(std::int64_t constraintType) {
  const char* name = nameIn(kConstraintTypes, constraintType);
  return name ? name : kUnknown;
}

std::string constraintText(std::int64_t constraintType) {
  const char* name = nameIn(kConstraintTypes, constraintType);
  return name ? name : "type " + std::to_string(constraintType);
}

}  // namespace vaskcli
