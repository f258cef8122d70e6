// vask-host: a reference installer host for the plug-in in libvask.
//
// It drives the plug-in the way an installer does: load the library with
// dlopen, resolve GetCommandObject by name, obtain every requested command,
// number them, perform them all in order, then commit them all (or roll
// them back), and delete them. It is built against the plug-in's headers
// only and never linked with libvask, so running it checks the binary
// contract between a host and the plug-in.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "terminal_text.h"
#include "vask/commands_factory.h"
#include "vask/host_types.h"
#include "vask/tesk_cmd_data_type.h"
#include "vask/tesk_command.h"
#include "vask/uninstall_db_query.h"
#include "vask_host/vask_host_holder.h"
#include "vask_host/vask_host_log.h"
#include "vask_host/vask_host_plugin.h"

namespace {

// Exit statuses; the factory's own results keep their numbers.
constexpr int kExitDone = 0;
// Also the status when a command's operation returned false, whether or not a failure was logged.
constexpr int kExitFailureLogged = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;
constexpr int kExitUnknownIndex = 19;
constexpr int kExitWrongArgumentCount = 20;
// The factory's result is -28, but an exit status cannot be negative.
constexpr int kExitNoCommandObject = 28;
// Also used when the factory reports 0 without having added exactly one command.
constexpr int kExitOtherFactoryResult = 29;

// Only a word that is exactly this separates requests: "a+b" remains a value, while a value of "+"
// alone cannot be given.
constexpr const char* kSeparator = "+";

// The command indices, the exit statuses and the factory results are written out by hand here, so
// a change to parseRequests, the constants or exitForFactoryResult needs a change to this text.
const char* kFooter = R"(Requests (several may follow one another, separated by a lone +):
  record FAMILY NAME PAYLOAD VERSION SIGNATURE
              command 0: record PAYLOAD of a coexisting product as installed
              in the marker collection
  remove PAYLOAD
              command 1: remove PAYLOAD again, and the marker collection
              once it holds no payload
  raw INDEX [VALUE...]
              any command index with the values as given (record and remove
              pass their values on as they are, too: the plug-in checks the
              count)

Every command is obtained first, then all are performed in order, then all
are committed (or rolled back, or left alone), then all are deleted. So with
two requests both commands are alive at once: the second meets the first's
pending writes and waits out the store's busy timeout (2000 ms).

Exit status:
  0   every command was created and performed, no failure was logged
  1   a command logged a failure (level 3), a commit that failed included
  2   the command line is wrong
  3   the library cannot be loaded, or has no GetCommandObject
  19  the factory knows no command of that index (result 19)
  20  the factory got the wrong number of values (result 20)
  28  the factory made no command object (result -28)
  29  the factory gave another result
When the factory refuses a request, the commands made before it are deleted
unperformed and nothing is written.

The store lives below the folder named by VASK_SUPPORT_DIR (default /var/lib).
Put -- before the requests when a value begins with a dash.)";

// Only index and values go to the factory; word is kept for the message about a refused request.
struct Request {
  std::string word;  // record, remove or raw
  unsigned int index = 0;
  std::vector<std::string> values;
};

bool parseIndex(const std::string& text, unsigned int& index) {
  // strtoull would accept leading blanks and a sign, and would turn "-1" into a huge number, so
  // anything but digits is refused first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull reports an overflow through errno and does not reset it, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // The result is wider than the index: 4294967295 passes and 4294967296 is refused. The caller's
  // index is left as it was on failure.
  if (errno != 0 || *end != '\0' || value > 0xffffffffULL) return false;
  index = static_cast<unsigned int>(value);
  return true;
}

// Splits the words at lone "+" into requests; false with a message when a
// request is malformed.
bool parseRequests(const std::vector<std::string>& words, std::vector<Request>& requests,
                   std::string& error) {
  // Starts with one group, so the words before the first separator have a place. "raw 5 + remove
  // X" gives two groups; a separator at the end leaves an empty one, which is refused below.
  std::vector<std::vector<std::string>> groups(1);
  for (const auto& word : words) {
    if (word == kSeparator) {
      groups.emplace_back();
    } else {
      groups.back().push_back(word);
    }
  }
  for (auto& group : groups) {
    if (group.empty()) {
      error = "an empty request (a + at the start, at the end or doubled)";
      return false;
    }
    Request request;
    request.word = group.front();
    auto values = group.begin() + 1;
    if (request.word == "record") {
      request.index = 0;
    } else if (request.word == "remove") {
      request.index = 1;
    } else if (request.word == "raw") {
      // The end is tested first, since "raw" alone has no word to read.
      if (values == group.end() || !parseIndex(*values, request.index)) {
        error = "raw needs a command index from 0 to 4294967295";
        return false;
      }
      // Steps over the index, so that "raw 7 a b" becomes index 7 with the values a and b.
      ++values;
    } else {
      error = "unknown request '" + request.word + "' (record, remove or raw)";
      return false;
    }
    request.values.assign(values, group.end());
    requests.push_back(request);
  }
  return true;
}

// Keep the cases in step with factoryMeaning, which words the same results: 19 exits with 19, -28
// with 28, and a result of 5 with 29.
int exitForFactoryResult(int result) {
  switch (result) {
    case 19:
      return kExitUnknownIndex;
    case 20:
      return kExitWrongArgumentCount;
    case -28:
      return kExitNoCommandObject;
    default:
      return kExitOtherFactoryResult;
  }
}

const char* factoryMeaning(int result) {
  switch (result) {
    case 19:
      return "no command of that index";
    case 20:
      return "wrong number of argument values";
    case -28:
      return "no command object resulted";
    default:
      return "unexpected result";
  }
}

// What came from outside (arguments, the library, the plug-in), escaped for
// the terminal.
std::string shown(const std::string& text) { return vasktools::terminalText(text); }

enum class Finish { kCommit, kRollback, kNone };

// Deletes the commands in the order they were made; each command closes its
// store session, which commits what it still holds.
void deleteAll(std::vector<TeskCommand*>& commands) {
  // The destructors are the plug-in's code, so this has to run while the library is still loaded.
  for (TeskCommand* command : commands) delete command;
  commands.clear();
}

int run(const std::string& libraryPath, const std::vector<Request>& requests, Finish finish) {
  vaskhost::Plugin plugin;
  std::string error;
  if (!plugin.load(libraryPath, error)) {
    std::fprintf(stderr, "vask-host: %s\n", shown(error).c_str());
    return kExitNoLibrary;
  }
  std::printf("vask-host: library %s\n", shown(libraryPath).c_str());

  vaskhost::SessionWatchLog log(stdout);
  // Before the first command starts SQLite: its failures are the causes
  // the plug-in's failure lines leave out.
  vaskhost::Causes causes;
  if (causes.watch(plugin)) log.nameCauses(&causes);
  TeskProperty properties;
  std::vector<TeskCommand*> commands;

  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& request = requests[i];
    std::vector<TeskCmdDataType> args;
    for (const auto& value : request.values) args.emplace_back(value);
    const std::size_t before = commands.size();
    const int result = plugin.entry()(request.index, args, log, properties, commands);
    if (result != 0 || commands.size() != before + 1) {
      std::fprintf(stderr,
                   "vask-host: request %zu (%s, index %u, %zu values): factory result %d: %s; "
                   "nothing was created\n",
                   i + 1, shown(request.word).c_str(), request.index, request.values.size(), result,
                   result == 0 ? "but no command was appended" : factoryMeaning(result));
      deleteAll(commands);
      return result == 0 ? kExitOtherFactoryResult : exitForFactoryResult(result);
    }
    TeskCommand* command = commands.back();
    command->SetInstallSequenceNumber(static_cast<unsigned int>(i + 1));
    std::printf("vask-host: command %u is %s (index %u)\n", command->GetInstallSequenceNumber(),
                shown(command->GetName()).c_str(), request.index);
  }

  bool allTrue = true;
  for (TeskCommand* command : commands) {
    std::printf("vask-host: performing command %u\n", command->GetInstallSequenceNumber());
    std::fflush(stdout);
    allTrue = command->Perform() && allTrue;
  }
  for (TeskCommand* command : commands) {
    const unsigned int number = command->GetInstallSequenceNumber();
    if (finish == Finish::kCommit) {
      std::printf("vask-host: committing command %u\n", number);
      std::fflush(stdout);
      allTrue = command->Commit() && allTrue;
    } else if (finish == Finish::kRollback) {
      std::printf("vask-host: rolling back command %u\n", number);
      std::fflush(stdout);
      allTrue = command->Rollback() && allTrue;
    } else {
      std::printf("vask-host: leaving command %u neither committed nor rolled back\n", number);
    }
    std::list<UninstallDBQuery> entries;
    if (command->GetUnistallDBQueryString(entries)) {
      for (const auto& entry : entries) {
        std::printf("vask-host: command %u uninstall entry: %s | %s\n", number,
                    shown(entry.first).c_str(), shown(entry.second).c_str());
      }
    }
  }
  deleteAll(commands);
  // The holder of a busy store, else what an open meets now.
  if (!vaskhost::reportStoreHolder(log, stdout) && log.unopened() > 0) {
    const std::string now = causes.sessionOpenNow();
    if (!now.empty()) std::printf("vask-host: a session opened now meets %s\n", now.c_str());
  }

  std::printf("vask-host: %zu command(s), %d log line(s), %d failure(s)\n", requests.size(),
              log.lines(), log.failures());
  if (!allTrue) {
    std::fprintf(stderr, "vask-host: a command operation returned false\n");
    return kExitFailureLogged;
  }
  return log.failures() > 0 ? kExitFailureLogged : kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vask-host: run the plug-in's commands in libvask the way an installer does"};
  app.footer(kFooter);
  // Set before the option is added, because capture_default_str takes the value of that moment for
  // the help text.
  std::string libraryPath = vaskhost::defaultLibraryPath();
  bool rollback = false;
  bool leave = false;
  std::vector<std::string> words;
  app.add_option("--library", libraryPath, "The plug-in library to load")->capture_default_str();
  app.add_flag("--rollback", rollback, "Roll the commands back instead of committing them");
  app.add_flag("--no-finish", leave,
               "Neither commit nor roll back: delete the commands straight after performing");
  app.add_option("request", words, "record ... | remove ... | raw ..., joined by +")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error. It returns 0 for --help; the parser's own error codes are
    // all turned into status 2.
    const int status = app.exit(e);
    return status == 0 ? kExitDone : kExitUsage;
  }
  // Without this check the choice at the end would take --rollback and silently drop --no-finish.
  if (rollback && leave) {
    std::fprintf(stderr, "vask-host: --rollback and --no-finish exclude each other\n");
    return kExitUsage;
  }
  std::vector<Request> requests;
  std::string error;
  if (!parseRequests(words, requests, error)) {
    // Escaped because the message may quote an unknown request word from the command line.
    std::fprintf(stderr, "vask-host: %s\nRun with --help for more information.\n",
                 shown(error).c_str());
    return kExitUsage;
  }
  return run(libraryPath, requests,
             rollback ? Finish::kRollback : (leave ? Finish::kNone : Finish::kCommit));
}
