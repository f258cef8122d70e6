// The fuzz targets' seed corpus, replayed in the ordinary test build: every
// seed passes each target's checks (a failed check aborts, naming the seed
// on the line before).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/raw_db.h"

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

TEST_P(FuzzCorpusTest, EverySeedPassesTheTargetsChecks) {
  const Target& target = GetParam();
  const auto seeds = seedsOf(std::string(VASK_SOURCE_DIR) + "/fuzz/corpus/" + target.name);
  ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name;
  for (const std::string& seed : seeds) {
    const std::string bytes = vasktest::readFileBytes(seed);
    std::fprintf(stderr, "seed %s\n", seed.c_str());
    EXPECT_EQ(0, target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest,
                         ::testing::Values(Target{"literals", vaskFuzzLiterals},
                                           Target{"records", vaskFuzzRecords},
                                           Target{"store_file", vaskFuzzStoreFile}),
                         [](const ::testing::TestParamInfo<Target>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
