// The bash completion of vask, driven in bash the way the shell drives it:
// the script is sourced, COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT
// are set, the function is called and COMPREPLY is read back. Identifiers
// come from a store prepared through the public interface.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/as_user.h"
#include "support/child_process.h"
#include "support/program_path.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "support/vask_help.h"
#include "vask/vask.h"

namespace {

using Replies = std::vector<std::string>;

const std::string kVask = VASK_BINARY_DIR "/tools/vask";
const std::string kScript = VASK_SOURCE_DIR "/doc/bash-completion/vask";

// $1 the script; $2 the line up to the cursor, or "-" to set only the
// words; then the words as the shell splits them, the last one being
// completed. COMPREPLY comes back NUL-separated.
const char* const kDriver = R"(
export LC_ALL=C.UTF-8
source "$1" || exit 90
line=$2
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
if [[ $line != - ]]; then
  COMP_LINE=$line
  COMP_POINT=$(LC_ALL=C; echo "${#line}")
fi
_vask "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" || exit 91
((${#COMPREPLY[@]} == 0)) || printf '%s\0' "${COMPREPLY[@]}"
)";

const std::string& bash() {
  static const std::string path = vasktest::programPath("bash");
  return path;
}

struct Completion {
  int status = -1;
  Replies replies;  // sorted
  std::string err;
  std::string described;
};

// Completes `vask LINE`. The words are LINE split at spaces unless given.
Completion complete(const std::string& line, std::vector<std::string> words = {},
                    bool withLine = true) {
  if (words.empty()) {
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    if (line.empty() || line.back() == ' ') words.push_back("");
  }
  // In a child run as another user, the copies it took along.
  const std::string vask = vasktest::reachable(kVask);
  std::vector<std::string> args{"--norc",
                                "--noprofile",
                                "-c",
                                kDriver,
                                "bash",
                                vasktest::reachable(kScript),
                                withLine ? vask + " " + line : "-",
                                vask};
  args.insert(args.end(), words.begin(), words.end());
  vasktest::ProgramRun run = vasktest::runProgram(bash(), args);
  Completion done;
  done.status = run.status;
  done.err = run.err;
  done.described = "vask " + line + "\n[exit " + std::to_string(run.status) + "]\n" + run.err;
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\0', start)) != std::string::npos; start = end + 1) {
    done.replies.push_back(run.out.substr(start, end - start));
  }
  std::sort(done.replies.begin(), done.replies.end());
  return done;
}

Replies sorted(Replies replies) {
  std::sort(replies.begin(), replies.end());
  return replies;
}

struct Case {
  const char* name;
  std::string line;                // what follows "vask " up to the cursor
  std::vector<std::string> words;  // as the shell splits them; empty: at spaces
  Replies expected;
};

class VaskCompletionTest : public vasktest::StoreTest {
 protected:
  void SetUp() override {
    if (bash().empty()) GTEST_SKIP() << "bash is not installed";
    if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << kVask;
  }

  void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Completion done = complete(c.line, c.words);
      EXPECT_EQ(0, done.status) << c.name << "\n" << done.described;
      EXPECT_EQ(sorted(c.expected), done.replies) << c.name << "\n" << done.described;
    }
  }

  // Collections and payloads whose identifiers need quoting on a command
  // line, and one that begins with a dash.
  void seed() {
    ASSERT_TRUE(support_.prepareStoreFolder());
    vaskSession* s = nullptr;
    ASSERT_VASK_OK(vaskOpenSession(&s));
    for (const char* id : {"C one", "C:two", "C'three", "C\xc3\xa9", "-lead"}) {
      ASSERT_VASK_OK(vaskAddCollection(s, id, id));
    }
    for (const char* id : {"my company", "it's", "a:b", "x\"y", "dollar$x", "back\\slash",
                           "tab\there", "-dash", "bad\xff", "wow!!x"}) {
      ASSERT_VASK_OK(vaskAddPayload(s, "C one", id, "fam", "name", "1", "sig", nullptr, nullptr));
    }
    ASSERT_VASK_OK(vaskCloseSession(s));
  }
};

#define SEED_OR_RETURN()                          \
  do {                                            \
    seed();                                       \
    if (HasFatalFailure() || IsSkipped()) return; \
  } while (0)

// ---- Commands, options and values ---------------------------------------

TEST_F(VaskCompletionTest, CompletesCommandsOptionsAndStates) {
  const std::set<std::string> commands = vasktest::vaskCommands(kVask);
  ASSERT_FALSE(commands.empty());
  expectCases({
      {"every command", "", {}, Replies(commands.begin(), commands.end())},
      {"a command's start", "pay", {}, {"payload", "payloads"}},
      {"the program's options", "-", {}, {"--help", "--version"}},
      {"an option's start", "payloads --st", {}, {"--state"}},
      {"the states",
       "payloads --state ",
       {},
       {"installed", "uninstalled", "any", "0", "1", "2", "3", "4"}},
      {"a state's start", "payloads --json --state u", {}, {"uninstalled"}},
      {"a state after '='", "payloads --state=i", {"payloads", "--state", "=", "i"}, {"installed"}},
      {"a domain is a number of the caller's", "collection --domain ", {}, {}},
      {"restore's options", "restore --f", {}, {"--force", "--from"}},
      {"a generation after --from is the user's to type", "restore --from ", {}, {}},
      {"nothing after a command without an identifier", "verify ", {}, {}},
      {"the states diff compares", "diff bac", {}, {"backup"}},
      {"the second state", "diff store bac", {}, {"backup"}},
      {"nothing after the two states", "diff store backup ", {}, {}},
      {"a user is the caller's to name", "metrics --user ", {}, {}},
  });
}

TEST_F(VaskCompletionTest, OffersExactlyTheOptionsEachCommandAdvertises) {
  std::set<std::string> commands = vasktest::vaskCommands(kVask);
  ASSERT_FALSE(commands.empty());
  Completion all = complete("");
  for (const std::string& command : commands) {
    EXPECT_TRUE(std::count(all.replies.begin(), all.replies.end(), command))
        << "the command " << command << " is not completed";
  }
  commands.insert("");
  for (const std::string& command : commands) {
    std::set<std::string> advertised = vasktest::vaskOptions(kVask, command);
    Completion done = complete(command.empty() ? "-" : command + " -");
    EXPECT_EQ(Replies(advertised.begin(), advertised.end()), done.replies)
        << "the options of \"" << command << "\"\n"
        << done.described;
  }
}

TEST_F(VaskCompletionTest, WithoutAStoreOffersNoIdentifierAndSaysNothing) {
  for (const char* line : {"collection ", "payload x"}) {
    Completion done = complete(line);
    EXPECT_EQ(0, done.status) << done.described;
    EXPECT_EQ(Replies{}, done.replies) << done.described;
    EXPECT_EQ("", done.err) << done.described;
  }
}

// ---- Identifiers from the store -----------------------------------------

TEST_F(VaskCompletionTest, CompletesCollectionIdentifiersQuotedForTheShell) {
  SEED_OR_RETURN();
  expectCases({
      {"bare", "collection ", {}, {"C\\ one", "C:two", "C\\'three", "C\xc3\xa9"}},
      {"after the shell's break at ':'", "collection C:", {"collection", "C", ":"}, {"two"}},
      {"in single quotes", "collection 'C", {}, {"C one", "C:two", "C'\\''three", "C\xc3\xa9"}},
      {"a dash needs '--' first", "collection -", {}, {"--json", "--domain", "--help"}},
      {"after '--'", "collection -- -", {}, {"-lead"}},
      {"after an option", "collection --json C\\ ", {}, {"C\\ one"}},
      {"one identifier only", "collection C:two ", {"collection", "C", ":", "two", ""}, {}},
  });
}

TEST_F(VaskCompletionTest, CompletesPayloadIdentifiersQuotedForTheShell) {
  SEED_OR_RETURN();
  expectCases({
      {"space", "payload my", {}, {"my\\ company"}},
      {"after an escaped space", "payload my\\ c", {}, {"my\\ company"}},
      {"single quote, bare", "payload it", {}, {"it\\'s"}},
      {"single quote, in single quotes", "payload 'it", {}, {"it'\\''s"}},
      {"double quote", "payload x", {}, {"x\\\"y"}},
      {"dollar in double quotes", "payload \"do", {}, {"dollar\\$x"}},
      {"bang, bare", "payload wo", {}, {"wow\\!\\!x"}},
      {"bang in double quotes", "payload \"wo", {}, {"wow\"\\!\"\"\\!\"x"}},
      {"bang in single quotes", "payload 'wo", {}, {"wow!!x"}},
      {"backslash", "payload ba", {}, {"back\\\\slash"}},
      {"colon", "payload a:", {"payload", "a", ":"}, {"b"}},
      {"control character", "payload ta", {}, {"$'tab\\there'"}},
      {"bytes that are not UTF-8 are not guessed", "payload bad", {}, {}},
      {"after '--'", "payload -- -", {}, {"-dash"}},
      {"nothing for the list command", "payloads ", {}, {}},
  });
}

TEST_F(VaskCompletionTest, WorksFromTheWordsAloneWithoutTheLine) {
  SEED_OR_RETURN();
  Completion done = complete("payload my", {"payload", "my"}, false);
  EXPECT_EQ(Replies{"my\\ company"}, done.replies) << done.described;
}

TEST_F(VaskCompletionTest, ReadsTheIdentifiersAsAnOrdinaryUser) {
  VASK_REQUIRE_ROOT("completes as another user");
  SEED_OR_RETURN();
  int status = vasktest::runInChild(
      [] {
        Completion done = complete("payload my");
        if (done.replies == Replies{"my\\ company"}) return 0;
        std::cerr << done.described;
        return 1;
      },
      vasktest::RunAs::kNobody, {kVask, kScript});
  EXPECT_EQ(0, status);
}

// ---- In a real interactive shell ----------------------------------------

// What an interactive bash on a terminal did with the keys typed, the
// completion script loaded: everything the terminal showed, until the shell
// ended or 20 seconds passed.
std::string typeIntoBash(const std::vector<std::string>& keys) {
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    setenv("PS1", "vask-test$ ", 1);
    setenv("TERM", "dumb", 1);
    setenv("INPUTRC", "/dev/null", 1);
    // Empty, the shell neither reads nor writes a history file.
    setenv("HISTFILE", "", 1);
    execl(bash().c_str(), "bash", "--norc", "--noprofile", "-i", nullptr);
    _exit(127);
  }
  std::string shown;
  // Reads what the terminal shows until `until` appears, the shell ends
  // (false) or the time is up.
  const auto readFor = [&](int milliseconds, const std::string& until) {
    const std::size_t from = shown.size();
    for (int waited = 0; waited < milliseconds; waited += 20) {
      pollfd in{terminal, POLLIN, 0};
      if (poll(&in, 1, 20) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) return false;
      shown.append(buffer, static_cast<std::size_t>(n));
      if (!until.empty() && shown.find(until, from) != std::string::npos) return true;
    }
    return true;
  };
  readFor(5000, "vask-test$ ");
  for (const std::string& key : keys) {
    if (write(terminal, key.data(), key.size()) != static_cast<ssize_t>(key.size())) break;
    // A completion runs vask; what follows is typed once its answer is in.
    if (key.back() == '\t') {
      readFor(5000, "x");
    } else {
      readFor(5000, "vask-test$ ");
    }
  }
  readFor(20000, "\n\x01never shown");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(terminal);
  return shown;
}

TEST_F(VaskCompletionTest, WhatIsInsertedReachesTheProgramUnchangedInAnInteractiveShell) {
  SEED_OR_RETURN();
  for (const char* typed : {"\"wo", "wo", "'wo"}) {
    SCOPED_TRACE(typed);
    // History expansion is on, as in any interactive shell: a '!' left
    // where it works would change the argument. The shell closes the quote.
    const std::string shown = typeIntoBash({
        "source " + kScript + "\n",
        "echo before\n",
        kVask + " payload " + typed + "\t",
        "--json\n",
        "exit\n",
    });
    EXPECT_NE(std::string::npos, shown.find("\"payloadID\": \"wow!!x\"")) << shown;
  }
}

}  // namespace
