// What the command line could not take, named: the word, and what was
// expected in its place. CLI11 alone would only say that a command or an
// identifier is required.
#ifndef VASK_TOOLS_VASK_CLI_COMMAND_WORDS_H_
#define VASK_TOOLS_VASK_CLI_COMMAND_WORDS_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace vaskcli {

// Before parsing: a first word that names no command ("unknown command
// "colections""), or an option before the command ("unknown option "--jsn"",
// "--json goes after the command"). Nothing when CLI11 may go on.
std::optional<std::string> commandNotTaken(const CLI::App& app, int argc, char** argv);

// After a parse failure: a word beginning with a dash that no option of
// the command has, named; where the command's identifier is missing, with
// the -- that an identifier beginning with a dash goes after.
std::optional<std::string> identifierNotTaken(const CLI::App& app, int argc, char** argv);

// Checks a --domain value: a whole number, or says what a domain is.
CLI::Validator domainValidator();

}  // namespace vaskcli

#endif  // VASK_TOOLS_VASK_CLI_COMMAND_WORDS_H_
