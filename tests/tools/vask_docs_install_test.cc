// `cmake --install` puts the manual page, the bash completion and the
// export's schema of vask below the prefix it is given, and nothing outside
// it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_path.h"
#include "support/raw_db.h"
#include "support/temp_support_dir.h"

namespace {

// The page is looked for in the build folder, the completion and the schema in the source tree, so
// only the page's absence shows that the tools are not built.
const std::string kPage = VASK_BINARY_DIR "/doc/man/vask.1";
const std::string kCompletion = VASK_SOURCE_DIR "/doc/bash-completion/vask";
const std::string kSchema = VASK_SOURCE_DIR "/doc/schema/vask-export.schema.json";

// Runs a real install into a scratch prefix, picks the installed paths out of cmake's own output
// and compares each file's bytes with its origin.
TEST(VaskDocsInstallTest, InstallsThePageTheCompletionAndTheSchemaBelowThePrefix) {
  if (access(kPage.c_str(), R_OK) != 0) GTEST_SKIP() << "the tools are not built";
  std::string cmake = vasktest::programPath("cmake");
  if (cmake.empty()) GTEST_SKIP() << "cmake is not in PATH";
  if (access(VASK_BINARY_DIR, W_OK) != 0) {
    GTEST_SKIP() << "cmake --install writes its manifest into the build folder";
  }
  vasktest::TempSupportDir scratch;  // a temporary folder, removed afterwards
  // The folder does not exist yet, so cmake reports files as "Installing"; those it calls
  // "Up-to-date" would be skipped below.
  const std::string prefix = scratch.path() + "/prefix";
  // A named component keeps the build's install_manifest.txt the user's.
  vasktest::ProgramRun run = vasktest::runProgram(
      cmake, {"--install", VASK_BINARY_DIR, "--prefix", prefix, "--component", "Unspecified"});
  ASSERT_EQ(0, run.status) << run.out << run.err;

  std::string page;
  std::string completion;
  std::string schema;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string mark = "-- Installing: ";
    if (line.rfind(mark, 0) != 0) continue;
    std::string path = line.substr(mark.size());
    // The closing slash matters: without it a sibling such as "/prefix2/x" would pass as inside.
    EXPECT_EQ(0u, path.rfind(prefix + "/", 0)) << "installed outside the prefix: " << path;
    if (path == prefix + "/share/man/man1/vask.1") page = path;
    if (path == prefix + "/share/vask/vask-export.schema.json") schema = path;
    // The completion is known by its ending alone, wherever its folder lies below the prefix.
    // "/completions/vask" has 17 characters, and the size check keeps the subtraction from
    // wrapping on shorter paths.
    if (path.size() > 17 && path.compare(path.size() - 17, 17, "/completions/vask") == 0) {
      completion = path;
    }
  }
  // A path still empty means no line named that file, so stop before reading it.
  ASSERT_FALSE(page.empty()) << run.out;
  ASSERT_FALSE(completion.empty()) << run.out;
  ASSERT_FALSE(schema.empty()) << run.out;
  EXPECT_EQ(vasktest::readFileBytes(kSchema), vasktest::readFileBytes(schema));
  EXPECT_EQ(vasktest::readFileBytes(kPage), vasktest::readFileBytes(page));
  EXPECT_EQ(vasktest::readFileBytes(kCompletion), vasktest::readFileBytes(completion));
}

}  // namespace
