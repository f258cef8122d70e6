#include "vask_cli/command_line.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "vask_cli/busy_holder.h"
#include "vask_cli/commands.h"
#include "vask_cli/counted_output.h"
#include "vask_cli/record_words.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"

#ifndef VASK_CLI_VERSION
#define VASK_CLI_VERSION "unknown"
#endif

namespace vaskcli {

namespace {

using Command = std::function<int(const Options&, std::ostream&)>;

const char* const kFooter =
    "Exit status:\n"
    "  0  done\n"
    "  1  failure; the message names the result code\n"
    "  2  the command line is wrong\n"
    "  3  there is no store (its database file does not exist)\n"
    "  4  the collection or payload named is not in the store\n"
    "  5  the store is busy (VASK_ERR_BUSY)\n"
    "  6  access refused (VASK_ERR_ACCESS)\n"
    "  7  the store needs a newer version of the library (VASK_ERR_INCOMPATIBLE)\n"
    "  8  verify: the store file is missing while a backup exists (VASK_ERR_MISSING)\n"
    "  9  check: the record breaks one of its rules\n"
    " 10  restore: there is no backup, or it fails its checks\n"
    " 11  restore: the store is sound; --force replaces it\n"
    " 12 the file is not a vask store (empty, not a database, no compatibility row);\n"
    "     backup: the store is damaged, the previous backup and generations are kept\n"
    "\n"
    "The store lives below the folder named by VASK_SUPPORT_DIR (default /var/lib).\n"
    "Read commands never create a store; they only query it.\n"
    "Put -- before an identifier that begins with a dash.";

// Runs a command; a Failure becomes a message on standard error and, with
// --json, an error object on standard output. Commands write rows as they
// read them: after a failure in the middle, what was written stays, the
// message says it is incomplete, and no error object is appended to it.
int runGuarded(const Command& command, const Options& options) {
  CountedOutput out(std::cout);
  // A write that failed on the way is a failure of the whole command.
  const auto keepState = [&out] {
    out.flush();
    if (!out) std::cout.setstate(std::ios::badbit);
  };
  try {
    const int status = command(options, out);
    keepState();
    return status;
  } catch (const Failure& failure) {
    keepState();
    const std::optional<vasktools::LockHolder> holder = busyStoreHolder(failure.code());
    const bool cut = out.wroteAny();
    if (options.json && !cut) {
      Json error{{"code", failure.code()},
                 {"name", resultName(failure.code())},
                 {"message", failure.what()},
                 {"exitStatus", failure.exitStatus()}};
      if (holder) error["holder"] = holderJson(*holder);
      std::cout << jsonText(Json{{"error", error}});
    }
    std::cerr << "vask: " << failure.message() << '\n';
    if (cut) std::cerr << "vask: the output above is incomplete\n";
    if (holder) std::cerr << "vask: " << holderLine(*holder) << '\n';
    return failure.exitStatus();
  }
}

CLI::App* addCommand(CLI::App& app, const char* name, const char* description, Options& options,
                     Command run, Command& chosen) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->add_flag("--json", options.json, "Answer in JSON");
  sub->footer(kFooter);
  sub->callback([&chosen, run] { chosen = run; });
  return sub;
}

void addDomainOption(CLI::App* sub, Options& options) {
  sub->add_option("--domain", options.domains,
                  "Data domain to show (repeatable, or comma-separated); default all")
      ->delimiter(',')
      ->allow_extra_args(false);
}

// Turns a state's name into its number; 1 and 3 have no name but filter.
CLI::Validator stateValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const std::optional<int> state = stateFilterFrom(value);
        if (!state) {
          return "expected installed, uninstalled, any or 0 to 4, not \"" + escapeText(value) +
                 "\"";
        }
        value = std::to_string(*state);
        return {};
      },
      "STATE");
}

// The first word when it names no command (CLI11 would only say that a
// subcommand is required): named, and the commands listed.
std::optional<std::string> unknownCommand(CLI::App& app, int argc, char** argv) {
  std::string names;
  bool known = false;
  for (const CLI::App* sub : app.get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
    if (argc > 1 && sub->get_name() == argv[1]) known = true;
  }
  if (argc > 1 && (known || argv[1][0] == '-')) return std::nullopt;
  const std::string what =
      argc > 1 ? "unknown command \"" + escapeText(argv[1]) + "\"" : "a command is required";
  return what + "; the commands are " + names + " (vask --help describes them)";
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  Options options;
  Command chosen;

  CLI::App app("vask: look into and look after the install record store", "vask");
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vask ") + VASK_CLI_VERSION);

  addCommand(app, "collections", "List the collections, oldest first", options, runCollections,
             chosen);

  CLI::App* collection = addCommand(
      app, "collection", "Show a collection: its record, its payloads with their state, its data",
      options, runCollection, chosen);
  collection->add_option("ID", options.id, "Collection identifier")->required();
  addDomainOption(collection, options);

  CLI::App* payloads =
      addCommand(app, "payloads", "List the payloads that have a link in the state (default any)",
                 options, runPayloads, chosen);
  payloads->add_option("--state", options.installState, "installed, uninstalled, any, or 0 to 4")
      ->transform(stateValidator());

  CLI::App* payload = addCommand(
      app, "payload",
      "Show a payload: its record, collections, constraints both ways, data and upgrades", options,
      runPayload, chosen);
  payload->add_option("ID", options.id, "Payload identifier")->required();
  addDomainOption(payload, options);

  addCommand(app, "upgrades", "List the upgrade record: superseded payload, its replacement",
             options, runUpgrades, chosen);
  addCommand(app, "verify", "Tell whether the store file is missing while a backup exists", options,
             runVerify, chosen);
  CLI::App* backup = addCommand(
      app, "backup",
      "Copy the store file into the backup folder, checked; as root also keep it as a generation",
      options, runBackup, chosen);
  backup
      ->add_option(
          "--keep", options.keep,
          "Generations to keep, the newest (default " + std::to_string(kVaskiGenerationsKept) + ")")
      ->check(CLI::Range(1, 10000));
  backup
      ->add_option("--retry-busy", options.retryBusy,
                   "Tries more while the store is busy, 1, 2, 4... s apart (default 0)")
      ->check(CLI::Range(0, 20));
  addCommand(app, "backups", "List the kept generations of the backup, newest first, checked",
             options, runBackups, chosen);
  addCommand(app, "mtime", "Show when the store file was last changed", options, runMtime, chosen);
  CLI::App* restore =
      addCommand(app, "restore", "Put the backup back in place of the store (super-user only)",
                 options, runRestore, chosen);
  restore->add_flag("--force", options.force, "Replace a store that is present and sound too");
  restore->add_option("--from", options.from,
                      "Generation number (1 newest, as vask backups lists) or a file's path; "
                      "default the newest sound generation, else the backup");
  addCommand(app, "check", "Look for breaks of the record's rules; changes nothing", options,
             runCheck, chosen);
  addCommand(app, "export", "Print the whole record as one JSON document", options, runExport,
             chosen);
  addCommand(app, "optimize", "Add the look-up indexes the store lacks (super-user only)", options,
             runOptimize, chosen);

  if (const std::optional<std::string> unknown = unknownCommand(app, argc, argv)) {
    std::cerr << "vask: " << *unknown << '\n';
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  if (!chosen) return kExitUsage;

  int status = runGuarded(chosen, options);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "vask: cannot write the output\n";
    return kExitFailure;
  }
  return status;
}

}  // namespace vaskcli
