// The swap of a converted table's files over an old table's, on the in-memory file system: the
// end state for each kind of template, and a crash (every file operation failing from the n-th
// on) at each step, after which the old table is whole or the next start completes the swap.
#include "file_swap.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "file.h"

namespace kestrabon {
namespace {

// A table header of 32 bytes with the version byte and the index flag, then a marker text that
// tells the files apart.
std::string DbfBytes(uint8_t version, bool index, const std::string& tag) {
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[28] = index ? 1 : 0;
  return h + tag;
}

std::string MdxBytes(const std::string& stored, const std::string& tag) {
  std::string m(48, '\0');
  m[0] = 2;
  for (size_t i = 0; i < stored.size(); ++i) m[4 + i] = stored[i];
  return m + tag;
}

std::string DbtBytes(const std::string& stored, const std::string& tag) {
  std::string d(24, '\0');
  for (size_t i = 0; i < stored.size() && i < 8; ++i) d[8 + i] = stored[i];
  d[18] = 2;
  d[19] = 1;
  return d + tag;
}

struct Shape {
  const char* name;
  uint8_t version;  // of the template
  bool index;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

class FileSwapTest : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    mem_ = std::make_unique<dbe::MemoryFileSystem>();
    faulty_ = std::make_unique<dbe::FaultyFileSystem>(mem_.get());
    // The old table: a dBASE IV table with an index and a memo file.
    mem_->SetContents("FILEDBF.DBF", DbfBytes(0x8B, true, "old table"));
    mem_->SetContents("FILEDBF.MDX", MdxBytes("FILEDBF", "old index"));
    mem_->SetContents("FILEDBF.DBT", DbtBytes("FILEDBF", "old memo"));
    const Shape& s = GetParam();
    mem_->SetContents("KESTRABON.DBF", DbfBytes(s.version, s.index, "new table"));
    if (s.index) mem_->SetContents("KESTRABON.MDX", MdxBytes("KESTRABON", "new index"));
    if (s.version & 0x80) {
      mem_->SetContents("KESTRABON.DBT", s.version == 0x8B ? DbtBytes("KESTRABON", "new memo")
                                                           : std::string(512, '\0') + "new memo");
    }
    before_ = Snapshot();
    dbe::SetEngineFileSystemForTesting(faulty_.get());
  }
  void TearDown() override { dbe::SetEngineFileSystemForTesting(nullptr); }

  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> m;
    for (const char* n : {"FILEDBF.DBF", "FILEDBF.MDX", "FILEDBF.DBT", "KESTRABON.DBF",
                          "KESTRABON.MDX", "KESTRABON.DBT", "KESTRABON.SWAP"}) {
      if (mem_->FileExists(n)) {
        m[n] = mem_->Contents(n);
      }
    }
    return m;
  }

  // The state a complete swap leaves: the template's files under the old names, with the old
  // base name stored inside; no template file, no journal, no stale companion.
  void ExpectSwapped() {
    const Shape& s = GetParam();
    auto now = Snapshot();
    EXPECT_EQ(now["FILEDBF.DBF"], before_["KESTRABON.DBF"]);
    if (s.index) {
      EXPECT_EQ(now["FILEDBF.MDX"], MdxBytes("FILEDBF", "new index"));
    } else {
      EXPECT_FALSE(now.count("FILEDBF.MDX")) << "stale index left beside the new table";
    }
    if (s.version == 0x8B) {
      EXPECT_EQ(now["FILEDBF.DBT"], DbtBytes("FILEDBF", "new memo"));
    } else if (s.version & 0x80) {
      EXPECT_EQ(now["FILEDBF.DBT"], before_["KESTRABON.DBT"]);
    } else {
      EXPECT_FALSE(now.count("FILEDBF.DBT")) << "old memo file left beside the new table";
    }
    for (const char* n : {"KESTRABON.DBF", "KESTRABON.MDX", "KESTRABON.DBT", "KESTRABON.SWAP"}) {
      EXPECT_FALSE(now.count(n)) << n;
    }
  }

  std::unique_ptr<dbe::MemoryFileSystem> mem_;
  std::unique_ptr<dbe::FaultyFileSystem> faulty_;
  std::map<std::string, std::string> before_;
};

TEST_P(FileSwapTest, CompleteSwapLeavesOnlyTheConvertedFiles) {
  FileSwap swap("", "FILEDBF", "KESTRABON");
  ASSERT_TRUE(swap.Prepare().ok());
  EXPECT_TRUE(mem_->FileExists("KESTRABON.SWAP"));
  // Nothing of the old table changes before the replacement.
  EXPECT_EQ(mem_->Contents("FILEDBF.DBF"), before_["FILEDBF.DBF"]);
  EXPECT_EQ(mem_->Contents("FILEDBF.MDX"), before_["FILEDBF.MDX"]);
  ASSERT_EQ(swap.Replace(), SwapOutcome::kDone);
  swap.Finish();
  ExpectSwapped();
  EXPECT_FALSE(swap.Interrupted());
}

// Every file operation from the n-th on fails, as if the program had died there. Afterwards the
// old table is whole (and a new run starts again from the template), or the next start sees an
// interrupted swap and completes it.
TEST_P(FileSwapTest, CrashAtEachStepLeavesAWholeTable) {
  bool completed = false;
  for (int n = 1; !completed && n < 100; ++n) {
    SetUp();
    faulty_->Arm(dbe::FaultyFileSystem::kAll, n, /*sticky=*/true);
    FileSwap swap("", "FILEDBF", "KESTRABON");
    SwapOutcome outcome = SwapOutcome::kNotReplaced;
    if (swap.Prepare().ok()) outcome = swap.Replace();
    completed = !faulty_->fired();
    if (completed) {
      ASSERT_EQ(outcome, SwapOutcome::kDone);
    }
    faulty_->Disarm();

    SCOPED_TRACE("crash at operation " + std::to_string(n));
    const std::string table = mem_->Contents("FILEDBF.DBF");
    ASSERT_TRUE(table == before_["FILEDBF.DBF"] || table == before_["KESTRABON.DBF"]);
    FileSwap next("", "FILEDBF", "KESTRABON");
    if (table == before_["FILEDBF.DBF"]) {
      EXPECT_EQ(outcome, SwapOutcome::kNotReplaced);
      EXPECT_EQ(mem_->Contents("FILEDBF.MDX"), before_["FILEDBF.MDX"]);
      EXPECT_EQ(mem_->Contents("FILEDBF.DBT"), before_["FILEDBF.DBT"]);
      EXPECT_EQ(mem_->Contents("KESTRABON.DBF"), before_["KESTRABON.DBF"]);
      EXPECT_FALSE(next.Interrupted());
      EXPECT_FALSE(mem_->FileExists("KESTRABON.SWAP"));
      // A new run converts again and completes.
      ASSERT_TRUE(next.Prepare().ok());
      ASSERT_EQ(next.Replace(), SwapOutcome::kDone);
    } else if (!completed) {
      EXPECT_NE(outcome, SwapOutcome::kNotReplaced);
      ASSERT_TRUE(next.Interrupted());
      ASSERT_EQ(next.Resume(), SwapOutcome::kDone);
    }
    next.Finish();
    ExpectSwapped();
    TearDown();
  }
  EXPECT_TRUE(completed);
}

INSTANTIATE_TEST_SUITE_P(Templates, FileSwapTest,
                         ::testing::Values(Shape{"IndexAndMemo", 0x8B, true},
                                           Shape{"IndexOnly", 0x03, true},
                                           Shape{"Bare", 0x03, false},
                                           Shape{"DbaseThreeMemo", 0x83, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RewriteStoredName, RefusesAFileTooShortForTheName) {
  dbe::MemoryFileSystem mem;
  mem.SetContents("X.MDX", std::string(10, '\0'));
  dbe::SetEngineFileSystemForTesting(&mem);
  EXPECT_FALSE(RewriteStoredName("X.MDX", true, "FILEDBF").ok());
  EXPECT_EQ(mem.Contents("X.MDX"), std::string(10, '\0'));
  dbe::SetEngineFileSystemForTesting(nullptr);
}

}  // namespace
}  // namespace kestrabon
