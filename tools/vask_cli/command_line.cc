#include "vask_cli/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "vask_cli/buffered_output.h"
#include "vask_cli/busy_holder.h"
#include "vask_cli/command_table.h"
#include "vask_cli/command_words.h"
#include "vask_cli/results.h"
#include "vask_cli/sections.h"

#ifndef VASK_CLI_VERSION
// Used when the build does not define the version.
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
    " 12  the file is not a vask store (empty, not a database, no compatibility row, damaged);\n"
    "     backup: the store is damaged, the previous backup and generations are kept\n"
    "\n"
    "The store lives below the folder named by VASK_SUPPORT_DIR (default /var/lib).\n"
    "Read commands never create a store; they only query it.\n"
    "Put -- before an identifier that begins with a dash.";

// The words for a failed write of the output: "cannot write the output:
// No space left on device".
void tellUnwritten(int error) {
  std::cerr << "vask: cannot write the output: " << std::strerror(error) << '\n';
}

// Sends what the command kept; false when it could not all go out, and
// then says why.
bool sent(BufferedOutput& out) {
  const int error = out.send();
  if (error != 0) tellUnwritten(error);
  return error == 0;
}

// Runs a command; a Failure becomes a message on standard error and, with
// --json, an error object on standard output. The command's answer is kept
// until the command has returned, its read of the store ended with it, and
// only then written out. After a failure in the middle, what was kept goes
// out, the message says it is incomplete, and no error object is appended
// to it.
int runGuarded(const Command& command, const Options& options) {
  BufferedOutput out(STDOUT_FILENO);
  std::optional<Failure> failed;
  int status = kExitOk;
  try {
    status = command(options, out);
  } catch (const Failure& failure) {
    failed = failure;
  }
  // The output could not be kept: whatever came after is not the cause.
  out.flush();
  if (out.failure()) failed = out.failure();
  bool unwritten = false;
  try {
    unwritten = !sent(out);
  } catch (const Failure& failure) {
    if (!failed) failed = failure;
  }
  if (!failed) return unwritten ? kExitFailure : status;
  const Failure& failure = *failed;
  const std::optional<vasktools::LockHolder> holder = busyStoreHolder(failure.code());
  const bool cut = out.wroteAny();
  if (options.json && !cut) {
    Json error{{"code", failure.code()},
               {"name", resultName(failure.code())},
               {"message", failure.what()},
               {"exitStatus", failure.exitStatus()}};
    if (holder) error["holder"] = holderJson(*holder);
    std::cout << jsonText(Json{{"error", error}}) << std::flush;
  }
  std::cerr << "vask: " << failure.message() << '\n';
  if (cut) std::cerr << "vask: the output above is incomplete\n";
  if (holder) std::cerr << "vask: " << holderLine(*holder) << '\n';
  return unwritten ? kExitFailure : failure.exitStatus();
}

void addCommand(CLI::App& app, const CommandEntry& entry, Options& options, Command& chosen) {
  CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
  sub->add_flag("--json", options.json, "Answer in JSON");
  sub->footer(kFooter);
  if (entry.addArguments != nullptr) entry.addArguments(*sub, options);
  CommandFunction* run = entry.run;
  sub->callback([&chosen, run] { chosen = run; });
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  Options options;
  Command chosen;

  CLI::App app("vask: look into and look after the install record store", "vask");
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vask ") + VASK_CLI_VERSION);

  for (const CommandEntry& entry : commandTable()) addCommand(app, entry, options, chosen);

  if (const std::optional<std::string> unknown = commandNotTaken(app, argc, argv)) {
    std::cerr << "vask: " << *unknown << '\n';
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) {
      if (const std::optional<std::string> dashed = identifierNotTaken(app, argc, argv)) {
        std::cerr << "vask: " << *dashed << '\n';
        return kExitUsage;
      }
    }
    int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  if (!chosen) return kExitUsage;

  int status = runGuarded(chosen, options);
  // Only the flush's own failure may name the reason.
  errno = 0;
  std::cout.flush();
  if (!std::cout) {
    tellUnwritten(errno != 0 ? errno : EIO);
    return kExitFailure;
  }
  return status;
}

}  // namespace vaskcli
