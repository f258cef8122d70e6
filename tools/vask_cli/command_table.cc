/*
 * Declares the commands as data: each row pairs a name and a help line with the function that runs
 * the command and, where needed, one that adds its arguments. The command line walks the table
 * once and calls addArguments on each new subcommand, so that CLI11 parses straight into the one
 * Options object the run function later receives. Commands share its fields, for instance id and
 * domains. The validators refuse bad values during parsing, before a command runs.
 */
#include "vask_cli/command_table.h"

#include <vask/store_layout.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "vask_cli/command_words.h"
#include "vask_cli/output.h"
#include "vask_cli/record_words.h"

namespace vaskcli {

namespace {

// The name ID is more than help text: identifierNotTaken looks the option up by it to tell whether
// a command takes an identifier, so the two must change together.
void addIdentifier(CLI::App& command, Options& options, const char* what) {
  command.add_option("ID", options.id, what)->required();
}

void addDomains(CLI::App& command, Options& options) {
  // The comma splits one value into several, and each piece is checked by itself. Without
  // allow_extra_args(false) the option would also swallow the words after its value; with it,
  // "payload --domain 1,2 X" takes 1 and 2 and leaves X to be the ID.
  command
      .add_option("--domain", options.domains,
                  "Data domain to show (repeatable, or comma-separated); default all")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(domainValidator());
}

// Turns a state's name into its number; 1 and 3 have no name but filter.
CLI::Validator stateValidator() {
  // The returned string is the error text; an empty one means the value is accepted.
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const std::optional<int> state = stateFilterFrom(value);
        if (!state) {
          return "expected installed, uninstalled, any or 0 to 4, not \"" + escapeText(value) +
                 "\"";
        }
        // Writing through the reference replaces the typed word with the number. This works
        // because payloadsArguments adds the validator with transform; one added with check cannot
        // change the value.
        value = std::to_string(*state);
        return {};
      },
      "STATE");
}

void collectionArguments(CLI::App& command, Options& options) {
  addIdentifier(command, options, "Collection identifier");
  addDomains(command, options);
}

void payloadsArguments(CLI::App& command, Options& options) {
  command.add_option("--state", options.installState, "installed, uninstalled, any, or 0 to 4")
      ->transform(stateValidator());
}

void payloadArguments(CLI::App& command, Options& options) {
  addIdentifier(command, options, "Payload identifier");
  addDomains(command, options);
}

void backupArguments(CLI::App& command, Options& options) {
  command
      .add_option(
          "--keep", options.keep,
          "Generations to keep, the newest (default " + std::to_string(kVaskiGenerationsKept) + ")")
      ->check(CLI::Range(1, 10000));
  // By the help's waits, 3 means up to 1 + 2 + 4 = 7 seconds of waiting, and 0 means a single try.
  command
      .add_option("--retry-busy", options.retryBusy,
                  "Tries more while the store is busy, 1, 2, 4... s apart (default 0)")
      ->check(CLI::Range(0, 20));
}

void restoreArguments(CLI::App& command, Options& options) {
  command.add_flag("--force", options.force, "Replace a store that is present and sound too");
  // Stored as typed, with no check here: telling a generation number from a path is left to the
  // command.
  command.add_option("--from", options.from,
                     "Generation number (1 newest, as vask backups lists) or a file's path; "
                     "default the newest sound generation or backup");
}

void metricsArguments(CLI::App& command, Options& options) {
  command.add_option("--output", options.output,
                     "Replace FILE with the metrics (a temporary file renamed into place)");
  command.add_option("--user", options.user,
                     "Read the store as this user (the super-user's way to give up its rights)");
}

void diffArguments(CLI::App& command, Options& options) {
  // One positional takes both words in the order typed, A first; a single word fails the parse.
  command
      .add_option("A B", options.sides,
                  "store, backup, a generation (1 the newest), a database file or an export")
      ->required()
      ->expected(2);
}

}  // namespace

const std::vector<CommandEntry>& commandTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<CommandEntry> table{
      {"collections", "List the collections, oldest first", runCollections, nullptr},
      {"collection", "Show a collection: its record, its payloads with their state, its data",
       runCollection, collectionArguments},
      {"payloads", "List the payloads that have a link in the state (default any)", runPayloads,
       payloadsArguments},
      {"payload",
       "Show a payload: its record, collections, constraints both ways, data and upgrades",
       runPayload, payloadArguments},
      {"upgrades", "List the upgrade record: superseded payload, its replacement", runUpgrades,
       nullptr},
      {"verify", "Tell whether the store file is missing while a backup exists", runVerify,
       nullptr},
      {"backup",
       "Copy the store file into the backup folder, checked; as root also keep it as a generation",
       runBackup, backupArguments},
      {"backups", "List the kept generations of the backup, newest first, checked", runBackups,
       nullptr},
      {"mtime", "Show when the store file was last changed", runMtime, nullptr},
      {"restore", "Put the backup back in place of the store (super-user only)", runRestore,
       restoreArguments},
      {"check", "Look for breaks of the record's rules; changes nothing", runCheck, nullptr},
      {"export", "Print the whole record as one JSON document", runExport, nullptr},
      {"metrics", "Print the store's health as Prometheus metrics", runMetrics, metricsArguments},
      {"diff", "Show what changed from one state of the record to another", runDiff, diffArguments},
      {"optimize", "Add the look-up indexes the store lacks (super-user only)", runOptimize,
       nullptr},
  };
  return table;
}

}  // namespace vaskcli
