// The table keeps its production index in step: on a copy of a real table with an MDX, seeks
// find appended records (buffered or not), tag order is key order, zap and pack empty every tag,
// and after each step the index checks out against the records.
#include <gtest/gtest.h>

#include <functional>

#include "c4handles.h"
#include "d4engine.h"
#include "index/index_api.h"
#include "test_util.h"

namespace dbe::testing {
namespace {

// Bit mask of the fault kinds the fault loop arms; FaultyFileSystem::kOpen is not among them, and
// the arming happens only after d4open has succeeded.
constexpr unsigned kFaultKinds = FaultyFileSystem::kRead | FaultyFileSystem::kWrite |
                                 FaultyFileSystem::kSync | FaultyFileSystem::kTruncate |
                                 FaultyFileSystem::kRename | FaultyFileSystem::kRemove;

// The bool parameter picks write buffering (true, via code4optStart and d4optimizeWrite) or direct
// writes (false), and each test runs once per value.
class IndexSeamTest : public ::testing::TestWithParam<bool> {};

TEST_P(IndexSeamTest, AppendSeekZapPackKeepTheIndexInStep) {
  const bool buffered = GetParam();
  TempDir dir;
  // The table and its MDX are copied into a temporary folder, so the sample files are never
  // changed; the MDX copy keeps the upper-case name next to HOLDINGS.DBF.
  const std::string data = SamplesDir() + "/Embarcadero__RADStudio10.4Demos/Data/";
  CopyFile(data + "holdings.dbf", dir.File("HOLDINGS.DBF"));
  CopyFile(data + "holdings.mdx", dir.File("HOLDINGS.MDX"));
  const std::string path = dir.File("HOLDINGS.DBF");
  C4ENGINE* e = code4initP();
  C4TABLE* t = d4open(e, path.c_str());
  ASSERT_NE(t, nullptr) << code4errorCode(e);
  ASSERT_NE(TableOf(t)->index(), nullptr) << "the production index did not open";
  EXPECT_EQ(d4tag(t, "NO_SUCH_TAG"), nullptr);
  C4TAG* symbol = d4tag(t, "symbol");
  ASSERT_NE(symbol, nullptr);
  // The count is taken before the append, so the new record must land at count + 1, both as
  // d4recNo after the seek and in the count after reopening.
  const int count = d4recCountDo(t);

  if (buffered) {
    code4optStart(e);
    d4optimizeWrite(t, -1);
  }
  ASSERT_EQ(d4appendStart(t, 0), 0);
  ASSERT_EQ(d4blank(t), 0);
  ASSERT_TRUE(TableOf(t)->AssignText(1, "ZZTOP").ok());  // SYMBOL
  ASSERT_EQ(d4append(t), 0);
  // The seek runs before close, so in the buffered case it must find the key while the write is
  // still unflushed.
  ASSERT_EQ(d4tagSelectP(t, symbol), 0);
  EXPECT_EQ(d4seek(t, "ZZTOP"), 0);
  EXPECT_EQ(d4recNo(t), count + 1);
  EXPECT_EQ(d4seek(t, "NOSUCH"), C4_NOT_FOUND);
  // Closing flushes any buffered writes, and the reopen below then reads only what reached the
  // files.
  ASSERT_EQ(d4close(t), 0);

  t = d4open(e, path.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(d4recCountDo(t), count + 1);
  EXPECT_TRUE(VerifyIndex(TableOf(t)->index(), TableOf(t)->records()).ok());
  ASSERT_EQ(d4tagSelectP(t, d4tag(t, "SYMBOL")), 0);
  std::string previous;
  int seen = 0;
  // d4top and d4skip return 0 while positioned on a record and non-zero past the end, so seen
  // counts every record in tag order.
  for (int r = d4top(t); r == 0; r = d4skip(t, 1), ++seen) {
    std::string key;
    ASSERT_TRUE(TableOf(t)->FieldValueText(1, &key).ok());
    // previous starts empty, so the first key always passes; every later key must not sort below
    // the one before.
    EXPECT_LE(previous, key);
    previous = key;
  }
  EXPECT_EQ(seen, count + 1);
  // Field text keeps its padding: ZZTOP has 5 characters, and 2 spaces bring it to the field's 7.
  EXPECT_EQ(previous, "ZZTOP  ");

  ASSERT_EQ(d4tagSelectP(t, nullptr), 0);
  // All records from 1 to the count are zapped and then packed, which must leave zero records and
  // every tag empty, as the seek and VerifyIndex below check.
  ASSERT_EQ(d4zap(t, 1, d4recCountDo(t)), 0);
  ASSERT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4recCountDo(t), 0);
  // A table with no records gives C4_EOF from d4top rather than 0.
  EXPECT_EQ(d4top(t), C4_EOF);
  ASSERT_EQ(d4tagSelectP(t, d4tag(t, "SYMBOL")), 0);
  EXPECT_EQ(d4seek(t, "ZZTOP"), C4_NOT_FOUND);
  EXPECT_TRUE(VerifyIndex(TableOf(t)->index(), TableOf(t)->records()).ok());
  EXPECT_EQ(code4initUndo(e), 0);
}

INSTANTIATE_TEST_SUITE_P(Writes, IndexSeamTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "buffered" : "direct");
                         });

}  // namespace
}  // namespace dbe::testing

namespace dbe::testing {
namespace {

// Faults while an indexed table changes: after each failure the table opens with its index,
// holds its old or its new records, and every tag checks out against them.
TEST(IndexSeamFaults, FailureLeavesTableAndIndexInStep) {
  // The sample bytes are read once, and each iteration below starts from fresh in-memory copies of
  // them.
  const std::string data = SamplesDir() + "/Embarcadero__RADStudio10.4Demos/Data/";
  const std::string dbf = ReadFile(data + "holdings.dbf"), mdx = ReadFile(data + "holdings.mdx");
  struct Case {
    const char* name;
    std::function<bool(C4TABLE*)> run;
    uint32_t after;  // records after the change (36 before)
  };
  const Case cases[] = {
      {"append",
       [](C4TABLE* t) {
         // The && chain stops at the first failing step and returns false, so later steps never
         // run on a half-built record.
         return d4appendStart(t, 0) == 0 && d4blank(t) == 0 &&
                TableOf(t)->AssignText(1, "ZZTOP").ok() && d4append(t) == 0;
       },
       37},
      {"buffered_appends_and_close",
       [](C4TABLE* t) {
         bool ok = code4optStart(t->engine) == 0 && d4optimizeWrite(t, -1) == 0;
         for (int i = 0; i < 3 && ok; ++i) {
           ok = d4appendStart(t, 0) == 0 && d4blank(t) == 0 &&
                TableOf(t)->AssignText(1, "ZZ" + std::to_string(i)).ok() && d4append(t) == 0;
         }
         // d4close comes before ok in the expression, so the close and its flush always run, even
         // when an append has already failed.
         return d4close(t) == 0 && ok;
       },
       39},
      {"change_and_close",
       [](C4TABLE* t) {
         return d4go(t, 3) == 0 && TableOf(t)->AssignText(1, "AAAA").ok() && d4close(t) == 0;
       },
       36},
      {"zap_and_pack", [](C4TABLE* t) { return d4zap(t, 1, 36) == 0 && d4pack(t) == 0; }, 0},
  };
  for (const Case& c : cases) {
    int failures = 0;
    // Fault n hits the n-th armed file operation. n grows until a run finishes without the fault
    // firing; 400 caps the loop.
    for (int n = 1; n < 400; ++n) {
      SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
      MemoryFileSystem base;
      base.SetContents("H.DBF", dbf);
      base.SetContents("H.MDX", mdx);
      FaultyFileSystem faulty(&base);
      // The engine goes through the faulty layer only between here and the reset, and the check
      // below reopens straight from base.
      SetEngineFileSystemForTesting(&faulty);
      C4ENGINE* e = code4initP();
      C4TABLE* t = d4open(e, "H.DBF");
      ASSERT_NE(t, nullptr);
      faulty.Arm(kFaultKinds, n);
      bool ok = c.run(t);
      faulty.Disarm();
      // The engine is shut down after Disarm, so whatever it still writes on shutdown goes through
      // without faults.
      code4initUndo(e);
      SetEngineFileSystemForTesting(nullptr);

      std::unique_ptr<Table> table;
      ASSERT_TRUE(Table::Open(&base, "H.DBF", TableOptions(), &table).ok());
      ASSERT_NE(table->index(), nullptr);
      uint32_t count = 0;
      ASSERT_TRUE(table->RecordCount(&count).ok());
      if (ok) {
        EXPECT_EQ(count, c.after) << "reported success without the change";
      } else {
        // A failed run may leave either state, but nothing in between: 36 records or the case's
        // after count.
        EXPECT_TRUE(count == 36 || count == c.after) << count << " records";
      }
      // Only change_and_close keeps 36 records; its new value "AAAA" comes back padded to the
      // field's 7 characters.
      if (ok && c.after == 36) {
        ASSERT_TRUE(table->Go(3).ok());
        std::string symbol;
        ASSERT_TRUE(table->FieldValueText(1, &symbol).ok());
        EXPECT_EQ(symbol, "AAAA   ");
      }
      Status v = VerifyIndex(table->index(), table->records());
      EXPECT_TRUE(v.ok()) << v.ToString() << " with " << count << " records";
      // If the fault did not fire, the run needed fewer than n operations, and larger n cannot
      // fire either, so the loop ends.
      if (!faulty.fired()) break;
      ++failures;
    }
    // At least 3 runs per case must have hit a fault, or the loop proved nothing.
    EXPECT_GE(failures, 3) << c.name;
  }
}

}  // namespace
}  // namespace dbe::testing
