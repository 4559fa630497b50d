// Replays every seed, minimised corpus file and regression file of each fuzz target through the
// same entry point the fuzzer runs, in the ordinary build (and under the sanitizers in the ASan
// build). An input that crashes, leaks, trips a sanitizer or breaks a harness check fails here.
//
// Names carry expectations: a seed named "valid-*" is a sound file that the engine must accept
// (so the fuzzer's starting points reach past the open), and a regression file named "*-refused"
// is a damaged file that the engine must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace dbe_fuzz {
namespace {

namespace fs = std::filesystem;

// The folder of seeds, corpus and regression files: FUZZ_DATA_DIR from the environment when set
// (to replay another copy of them), else this source folder.
fs::path DataDir() {
  const char* dir = std::getenv("FUZZ_DATA_DIR");
  return fs::path(dir && *dir ? dir : FUZZ_DATA_DIR);
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs one input; the file's name goes to stderr first, so that an abort names its input.
bool Replay(const FuzzTarget& target, const fs::path& file) {
  std::fprintf(stderr, "replaying %s\n", file.string().c_str());
  std::string bytes = ReadAll(file);
  return target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Names a target in test output (gtest would print its bytes).
void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

namespace {

class FuzzReplayTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplayTest, SeedsAndCorpusRunCleanAndValidSeedsAreAccepted) {
  const FuzzTarget& target = GetParam();
  fs::path root = DataDir();
  std::vector<fs::path> seeds = FilesIn(root / "seeds" / target.name);
  std::vector<fs::path> corpus = FilesIn(root / "corpus" / target.name);
  ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name;
  size_t valid = 0;
  for (const auto& f : seeds) {
    bool accepted = Replay(target, f);
    if (f.filename().string().rfind("valid-", 0) == 0) {
      ++valid;
      EXPECT_TRUE(accepted) << f << " is a sound file and must be accepted";
    }
  }
  EXPECT_GT(valid, 0u) << "no valid-* seed for " << target.name;
  for (const auto& f : corpus) Replay(target, f);
}

TEST_P(FuzzReplayTest, RegressionFilesRunCleanAndDamagedOnesAreRefused) {
  const FuzzTarget& target = GetParam();
  std::vector<fs::path> files = FilesIn(DataDir() / "regressions" / target.name);
  if (files.empty()) GTEST_SKIP() << "no findings kept for " << target.name;
  for (const auto& f : files) {
    bool accepted = Replay(target, f);
    if (EndsWith(f.filename().string(), "-refused")) {
      EXPECT_FALSE(accepted) << f << " is damaged and must be refused";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(kFuzzTargets),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace dbe_fuzz
