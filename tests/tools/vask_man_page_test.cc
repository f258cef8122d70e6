// The manual page vask(1): it renders without a warning, and it documents
// every command, option and exit status the built program offers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_path.h"
#include "support/raw_db.h"
#include "support/vask_help.h"
#include "tools/vask_cli/results.h"

namespace {

// The tests hold the source text of the page against what the built program reports of itself.
// SetUp splits the page into sections_, and tags and synopses draw names out of a section through
// macroWords and unescaped, so that they can be compared with plain command and option names. For
// commands and options the check runs from program to page only, so a surplus entry goes
// unnoticed; for exit statuses it runs both ways.
const std::string kVask = VASK_BINARY_DIR "/tools/vask";
const std::string kPage = VASK_BINARY_DIR "/doc/man/vask.1";

// Removes the escapes a reader never sees in a name: "\-" reads "-", "\%"
// (no hyphenation here) and "\&" nothing.
std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '-') {
        out += '-';
        ++i;
        continue;
      }
      if (next == '%' || next == '&') {
        ++i;
        continue;
      }
    }
    // Any other escape, and a backslash at the very end, is copied as it stands: "\fB" stays three
    // characters.
    out += text[i];
  }
  return out;
}

// The words of a macro line that are not in double quotes, unescaped:
// ".BR \-h \", \" \-\-help" gives "-h" and "--help".
std::vector<std::string> macroWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t space = line.find(' ');
  // A macro without arguments has no words. Otherwise the text up to the first space is dropped
  // unseen, so a plain line "foo bar" would give "bar".
  if (space == std::string::npos) return words;
  std::string rest = line.substr(space + 1);
  bool quoted = false;
  std::string word;
  auto flush = [&] {
    if (!word.empty() && !quoted) words.push_back(unescaped(word));
    word.clear();
  };
  for (char c : rest) {
    if (c == '"') {
      // Ends the word gathered so far before the state flips. In the example above the space has
      // already stored "-h", the comma is skipped as quoted, and "--help" waits for the flush
      // after the loop.
      flush();
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      flush();
    } else if (!quoted) {
      word += c;
    }
  }
  flush();
  return words;
}

class VaskManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << kVask;
    page_ = vasktest::readFileBytes(kPage);
    // Once the program is built, a missing page is a failure and not a reason to skip.
    ASSERT_FALSE(page_.empty()) << "no manual page at " << kPage;
    std::istringstream lines(page_);
    std::string line;
    std::string title;
    while (std::getline(lines, line)) {
      if (line.rfind(".SH ", 0) == 0) {
        title = line.substr(4);
        // Takes the quotes off, so that a heading of two words is looked up as EXIT STATUS.
        if (title.size() >= 2 && title.front() == '"') title = title.substr(1, title.size() - 2);
        continue;
      }
      // Lines before the first heading are kept under the empty title.
      sections_[title].push_back(line);
    }
  }

  // The unquoted words of the tag of every tagged paragraph of a section.
  std::set<std::string> tags(const std::string& section) {
    std::set<std::string> out;
    // A section the page lacks yields an empty list here, so it shows up as missing entries in the
    // tests.
    const std::vector<std::string>& lines = sections_[section];
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      // Accepts the macro with or without an indent argument. The tag is the line right after it,
      // which is why the loop stops one line early.
      if (lines[i] != ".TP" && lines[i].rfind(".TP ", 0) != 0) continue;
      for (const std::string& word : macroWords(lines[i + 1])) out.insert(word);
    }
    return out;
  }

  // Each synopsis line by the command it shows ("" for the program's own
  // options), as the words of its lines.
  std::map<std::string, std::set<std::string>> synopses() {
    std::map<std::string, std::set<std::string>> out;
    std::vector<std::string> block;
    auto flush = [&] {
      if (block.empty()) return;
      std::string command;
      std::set<std::string> words;
      for (const std::string& line : block) {
        for (const std::string& word : macroWords(line)) words.insert(word);
      }
      // A block that opens with a bold word free of escaped hyphens belongs to that command: ".B
      // check" gives "check". A block that opens with an option keeps the empty name.
      if (block[0].rfind(".B ", 0) == 0 && block[0].find("\\-") == std::string::npos) {
        command = macroWords(block[0]).at(0);
      }
      // Several blocks for one command are merged, so an option may stand in any of them.
      out[command].insert(words.begin(), words.end());
      block.clear();
    };
    for (const std::string& line : sections_["SYNOPSIS"]) {
      if (line.rfind(".SY", 0) == 0) {
        flush();
      } else if (line.rfind(".YS", 0) != 0) {
        block.push_back(line);
      }
    }
    // The last block has no further .SY line to end it.
    flush();
    return out;
  }

  std::string page_;
  std::map<std::string, std::vector<std::string>> sections_;
};

TEST_F(VaskManPageTest, RendersWithoutWarnings) {
  std::string groff = vasktest::programPath("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  // With -ww groff turns on all its warnings, and -z suppresses the rendered page. Warnings need
  // not change the exit status, hence the check for empty error output.
  vasktest::ProgramRun run = vasktest::runProgram(groff, {"-man", "-ww", "-z", kPage});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
}

TEST_F(VaskManPageTest, TitleCarriesTheProgramsVersion) {
  vasktest::ProgramRun run = vasktest::runProgram(kVask, {"--version"});
  ASSERT_EQ(0, run.status) << run.err;
  std::string version = run.out.substr(0, run.out.find('\n'));  // "vask 1.0.0"
  std::smatch title;
  // The captured group is the fourth argument of .TH; the third may be any quoted text. The
  // leading newline in the pattern means that .TH cannot be the very first line of the page.
  ASSERT_TRUE(
      std::regex_search(page_, title, std::regex("\n\\.TH VASK 1 \"[^\"]+\" \"([^\"]+)\"")));
  EXPECT_EQ(version, title[1]);
}

TEST_F(VaskManPageTest, EveryCommandHasAnEntryAndASynopsisWithItsOptions) {
  std::set<std::string> entries = tags("COMMANDS");
  std::map<std::string, std::set<std::string>> synopsis = synopses();
  std::set<std::string> commands = vasktest::vaskCommands(kVask);
  ASSERT_FALSE(commands.empty());
  commands.insert("");  // the program's own options
  for (const std::string& command : commands) {
    if (!command.empty()) {
      EXPECT_EQ(1u, entries.count(command)) << "no entry for " << command;
    }
    // Fatal, because without a synopsis every option of the command would be reported as well.
    ASSERT_EQ(1u, synopsis.count(command)) << "no synopsis for \"" << command << "\"";
    for (const std::string& option : vasktest::vaskOptions(kVask, command)) {
      if (option == "--help" && !command.empty()) continue;  // told once for all commands
      EXPECT_EQ(1u, synopsis[command].count(option))
          << "the synopsis of \"" << command << "\" lacks " << option;
    }
  }
}

TEST_F(VaskManPageTest, EveryOptionHasAnEntry) {
  std::set<std::string> entries = tags("OPTIONS");
  std::set<std::string> commands = vasktest::vaskCommands(kVask);
  commands.insert("");
  for (const std::string& command : commands) {
    for (const std::string& option : vasktest::vaskOptions(kVask, command)) {
      // All commands share one OPTIONS section, so an option used by several of them needs a
      // single entry.
      EXPECT_EQ(1u, entries.count(option)) << "no entry for " << option << " of " << command;
    }
  }
  EXPECT_EQ(1u, entries.count("--")) << "the end of the options is not told";
}

TEST_F(VaskManPageTest, EveryExitStatusHasAnEntry) {
  std::set<std::string> entries = tags("EXIT STATUS");
  std::set<int> statuses = vasktest::vaskExitStatuses(kVask);
  // Adds the whole range of the constants to the statuses found through the program. It relies on
  // kExitNotAStore being the highest, so a status added after it needs a new upper bound.
  for (int status = vaskcli::kExitOk; status <= vaskcli::kExitNotAStore; ++status) {
    statuses.insert(status);
  }
  for (int status : statuses) {
    EXPECT_EQ(1u, entries.count(std::to_string(status))) << "no entry for status " << status;
  }
  // Each known status was looked up above, so a difference in size can only come from extra tags
  // on the page.
  EXPECT_EQ(statuses.size(), entries.size()) << "the page lists a status the program lacks";
}

TEST_F(VaskManPageTest, TellsTheSupportFolderVariableAndTheFiles) {
  EXPECT_EQ(1u, tags("ENVIRONMENT").count("VASK_SUPPORT_DIR"));
  std::set<std::string> files = tags("FILES");
  // Tags are compared as whole words after unescaping: a path must stand unquoted in its tag line,
  // and its hyphens may be written "\-".
  EXPECT_EQ(1u, files.count("/var/lib/Quillon/vask/vask.db"));
  EXPECT_EQ(1u, files.count("/var/lib/Quillon/backup/vask.db"));
  // The daily backup's units, installed with the program.
  EXPECT_EQ(1u, files.count("vask-backup.timer"));
  EXPECT_EQ(1u, files.count("vask-backup.service"));
  EXPECT_EQ(1u, files.count("vask-metrics.timer"));
  EXPECT_EQ(1u, files.count("vask-metrics.service"));
  EXPECT_EQ(1u, files.count("/var/lib/prometheus/node-exporter/vask.prom"));
  EXPECT_EQ(1u, files.count("/var/lib/Quillon/vask/last-check.json"));
  EXPECT_EQ(1u, files.count("/usr/share/vask/vask-export.schema.json"));
}

}  // namespace
