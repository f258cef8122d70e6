// The README and doc/VASK-COMMAND.md against the built program: they name
// exactly the commands its help lists (its one table of commands), with
// each command's options. The manual page and the completion are held to
// the same help in their own tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/vask_help.h"

namespace {

// Each test takes the command list from the built program and searches a Markdown document for it.
// The fixture fills list_ in the program's order and commands_ as a set before each test. The
// README test cuts one section out of the file and builds two sets from it, while the command page
// test joins the page into one string and then rebuilds a folded message from its lines.
const std::string kVask = VASK_BINARY_DIR "/tools/vask";

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(vasktest::readFileBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The lines of a document from the heading `title` to the next heading of
// the same or a higher level.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& title) {
  std::vector<std::string> out;
  // The title must begin with its hashes and a space, so the position of the first space is the
  // heading level: 2 for "## The".
  const std::size_t level = title.find(' ');
  bool inside = false;
  for (const std::string& line : lines) {
    if (line == title) {
      inside = true;
      continue;
    }
    // A deeper heading such as "### Notes" stays in the section, because its third character is
    // '#' and not the space wanted at level 2.
    if (inside && line.rfind(std::string(level, '#') + ' ', 0) == 0) break;
    const std::size_t hashes = line.find_first_not_of('#');
    // A line that is empty or all hashes gives npos, which fails the test against level before
    // line[hashes] is read.
    if (inside && hashes > 0 && hashes < level && line[hashes] == ' ') break;
    if (inside) out.push_back(line);
  }
  return out;
}

class VaskCommandDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kVask.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built: " << kVask;
    list_ = vasktest::vaskCommandList(kVask);
    ASSERT_FALSE(list_.empty());
    // The set serves the comparisons that ignore order; list_ is kept because the last test checks
    // the order too.
    commands_ = {list_.begin(), list_.end()};
  }

  std::vector<std::string> list_;
  std::set<std::string> commands_;
};

TEST_F(VaskCommandDocsTest, ReadmeShowsEveryCommandWithItsOptionsAndDescribesIt) {
  const std::vector<std::string> part =
      section(linesOf(VASK_SOURCE_DIR "/README.md"), "## The `vask` command");
  ASSERT_FALSE(part.empty()) << "the README has no section on the vask command";
  std::set<std::string> synopsis;
  std::set<std::string> described;
  for (const std::string& line : part) {
    const std::vector<std::string> words = wordsOf(line);
    // A line such as "vask --help" names no command and must not enter the synopsis set.
    if (words.size() >= 2 && words[0] == "vask" && words[1].rfind("--", 0) != 0) {
      const std::string& command = words[1];
      synopsis.insert(command);
      for (const std::string& option : vasktest::vaskOptions(kVask, command)) {
        if (option == "--help") continue;  // shown once for all commands
        // Only the opening bracket and the name are sought, so an option followed by its value, as
        // in "[--state STATE]", matches as well.
        EXPECT_NE(std::string::npos, line.find("[" + option))
            << "the README's synopsis of " << command << " lacks " << option << ":\n"
            << line;
      }
    } else if (line.rfind("| `", 0) == 0) {
      // The cell starts after the three characters "| `" and runs to the next backquote: "|
      // `payload ID` |" gives "payload ID", of which the first word is kept.
      const std::string cell = line.substr(3, line.find('`', 3) - 3);
      described.insert(wordsOf(cell).at(0));
    }
  }
  EXPECT_EQ(commands_, synopsis) << "the README's synopsis and the program's commands differ";
  EXPECT_EQ(commands_, described) << "the README's table and the program's commands differ";
}

TEST_F(VaskCommandDocsTest, CommandPageTellsEveryCommandAndListsThemAsTheProgramDoes) {
  const std::vector<std::string> lines = linesOf(VASK_SOURCE_DIR "/doc/VASK-COMMAND.md");
  ASSERT_FALSE(lines.empty());
  std::string page;
  for (const std::string& line : lines) page += line + "\n";
  for (const std::string& command : commands_) {
    EXPECT_NE(std::string::npos, page.find("`vask " + command))
        << "doc/VASK-COMMAND.md does not tell vask " << command;
  }
  // Its example of an unknown command, folded over lines indented by two.
  std::string example;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("vask: unknown command", 0) != 0) continue;
    example = lines[i];
    // Dropping one of the two indenting spaces leaves the other as the separator between words.
    // Advancing i here keeps the outer loop from visiting the folded lines again.
    while (i + 1 < lines.size() && lines[i + 1].rfind("  ", 0) == 0)
      example += lines[++i].substr(1);
  }
  ASSERT_NE("", example) << "doc/VASK-COMMAND.md shows no unknown command";
  std::string names;
  for (const std::string& command : list_) names += (names.empty() ? "" : ", ") + command;
  EXPECT_NE(std::string::npos, example.find("the commands are " + names + " (vask --help"))
      << example << "\nshould list: " << names;
}

}  // namespace
