/*
 * Puts mistakes on the command line into words and checks domain numbers. commandNotTaken scans
 * the arguments before the parse and stops at the command; identifierNotTaken scans them after a
 * failed parse and judges what follows the command. Both look names up in the App, so the commands
 * must be registered first, and both return nothing to leave the answer to CLI11.
 */
#include "vask_cli/command_words.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "vask_cli/output.h"

namespace vaskcli {

namespace {

// A lone "-" counts as an ordinary word. "--" does pass this test, so callers must look for it
// first.
bool isOptionWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// The option's name without an attached value ("--domain=3" is "--domain").
std::string optionName(const std::string& word) { return word.substr(0, word.find('=')); }

// The filter that accepts everything is needed: without a filter, get_subcommands gives only the
// commands already parsed, and before the parse there are none.
const CLI::App* commandNamed(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

std::string commandList(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return "the commands are " + names + " (vask --help describes them)";
}

std::string inQuotes(const std::string& word) { return "\"" + escapeText(word) + "\""; }

}  // namespace

// For "vask --json check", --json is not the program's own option, so it is remembered; check has
// it, and the answer is to write "vask check --json". Had check lacked it, the answer would be an
// unknown option.
std::optional<std::string> commandNotTaken(const CLI::App& app, int argc, char** argv) {
  std::optional<std::string> before;  // the first option before the command
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (isOptionWord(word)) {
      // The program's own options; CLI11 answers them.
      if (app.get_option_no_throw(optionName(word)) != nullptr) return std::nullopt;
      if (!before) before = word;
      continue;
    }
    const CLI::App* command = commandNamed(app, word);
    if (command == nullptr) return "unknown command " + inQuotes(word) + "; " + commandList(app);
    // Nothing stood before the command, so whatever follows it is for the parser to judge.
    if (!before) return std::nullopt;
    if (command->get_option_no_throw(optionName(*before)) != nullptr) {
      return "the option " + inQuotes(*before) + " goes after the command: vask " + word + " " +
             escapeText(*before);
    }
    return "unknown option " + inQuotes(*before) + " for " + word + " (vask " + word +
           " --help lists its options)";
  }
  if (before)
    return "unknown option " + inQuotes(*before) + "; a command is required; " + commandList(app);
  if (argc <= 1) return "a command is required; " + commandList(app);
  return std::nullopt;
}

// For "vask payload -abc", -abc matches no option and no identifier was seen, so the answer
// suggests "vask payload -- -abc". In "vask payload X -abc" the identifier is already there, so
// -abc is reported as an unknown option.
std::optional<std::string> identifierNotTaken(const CLI::App& app, int argc, char** argv) {
  const CLI::App* command = nullptr;
  std::optional<std::string> unknown;  // the first word no option of the command has
  bool identified = false;             // an identifier was given
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // The separator is already in use, so advice to add it would not help.
    if (word == "--") return std::nullopt;
    if (command == nullptr) {
      if (!isOptionWord(word)) command = commandNamed(app, word);
      continue;
    }
    if (!isOptionWord(word)) {
      identified = true;
      continue;
    }
    const CLI::Option* option = command->get_option_no_throw(optionName(word));
    if (option == nullptr) {
      if (!unknown) unknown = word;
      continue;
    }
    // An option's value is no identifier.
    if (option->get_items_expected_min() > 0 && word.find('=') == std::string::npos) ++i;
  }
  if (command == nullptr || !unknown) return std::nullopt;
  const std::string name = command->get_name();
  if (identified || command->get_option_no_throw("ID") == nullptr) {
    return "no option " + inQuotes(*unknown) + " for " + name + " (vask " + name +
           " --help lists its options)";
  }
  return "no option " + inQuotes(*unknown) + " for " + name +
         "; an identifier that begins with a dash goes after --: vask " + name + " -- " +
         escapeText(*unknown);
}

CLI::Validator domainValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // strtol sets errno on overflow but does not clear it on success, so an old value would
        // look like an error.
        errno = 0;
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        // An empty value needs its own test, since strtol leaves end at the terminator there too.
        // "12x" is refused because end stops at x, and 3000000000 because it exceeds INT_MAX even
        // where long can hold it.
        if (!value.empty() && *end == '\0' && errno == 0 && number >= INT_MIN &&
            number <= INT_MAX) {
          return {};
        }
        return "expected a domain number (a whole number; several may be separated by commas), "
               "not \"" +
               escapeText(value) + "\"";
      },
      "N");
}

}  // namespace vaskcli
