// The fuzz targets' seed corpus, replayed in the ordinary test build: every
// seed passes each target's checks (a failed check aborts, naming the seed
// on the line before).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/raw_db.h"
#include "support/temp_support_dir.h"

int vaskFuzzLiterals(const std::uint8_t* data, std::size_t size);
int vaskFuzzRecords(const std::uint8_t* data, std::size_t size);
int vaskFuzzStoreFile(const std::uint8_t* data, std::size_t size);

namespace {

struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

std::vector<std::string> seedsOf(const std::string& folder) {
  std::vector<std::string> seeds;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') seeds.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
  }
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

class FuzzCorpusTest : public ::testing::TestWithParam<Target> {};

// The seeds run in a child, whose failed check aborts it alone; the
// target's support folder lies below a TMPDIR that this test removes.
TEST_P(FuzzCorpusTest, EverySeedPassesTheTargetsChecks) {
  const Target& target = GetParam();
  const auto seeds = seedsOf(std::string(VASK_SOURCE_DIR) + "/fuzz/corpus/" + target.name);
  ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name;
  vasktest::TempSupportDir scratch;
  vasktest::Child child([&] {
    setenv("TMPDIR", scratch.path().c_str(), 1);
    int failed = 0;
    for (const std::string& seed : seeds) {
      const std::string bytes = vasktest::readFileBytes(seed);
      std::fprintf(stderr, "seed %s\n", seed.c_str());
      if (target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != 0) {
        std::fprintf(stderr, "seed %s: the target returned non-zero\n", seed.c_str());
        ++failed;
      }
    }
    std::exit(failed == 0 ? 0 : 1);  // exit handlers remove the target's folder
    return 1;
  });
  ASSERT_TRUE(child.started());
  const int result = child.result();
  EXPECT_EQ(0, result) << "the replay failed (the seed is named on standard error): "
                       << (result < 0 ? "killed by signal " + std::to_string(-result)
                                      : "exit status " + std::to_string(result));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest,
                         ::testing::Values(Target{"literals", vaskFuzzLiterals},
                                           Target{"records", vaskFuzzRecords},
                                           Target{"store_file", vaskFuzzStoreFile}),
                         [](const ::testing::TestParamInfo<Target>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
