// Damaged tables and memo files: cut at each header boundary or with a structural byte changed,
// they give a null handle (never a crash, never a misread); memo values whose stored block or
// length lies outside the memo file read as errors. Every single-bit flip of the header is
// opened and read as well, to show under the sanitizers that nothing reads out of bounds.
#include <gtest/gtest.h>

#include "c4handles.h"
#include "coding.h"
#include "d4engine.h"
#include "test_util.h"

namespace dbe::testing {
namespace {

class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<FieldSpec> fields = PlainFields();
    fields.push_back({"NOTE", 'M', 10, 0});
    ASSERT_TRUE(CreateTable(&fs_, "t.dbf", fields).ok());
    SetEngineFileSystemForTesting(&fs_);
    engine_ = code4initP();
    C4TABLE* t = d4open(engine_, "t.dbf");
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(d4appendStart(t, 0), 0);
      ASSERT_EQ(d4blank(t), 0);
      ASSERT_TRUE(TableOf(t)->AssignText(0, "row " + std::to_string(i)).ok());
      ASSERT_TRUE(TableOf(t)->AssignText(5, std::string(600, static_cast<char>('a' + i))).ok());
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4close(t), 0);
    dbf_ = fs_.Contents("t.dbf");
    dbt_ = fs_.Contents("t.dbt");
    header_length_ = GetU16(reinterpret_cast<const uint8_t*>(dbf_.data()) + 8);
    record_length_ = GetU16(reinterpret_cast<const uint8_t*>(dbf_.data()) + 10);
  }
  void TearDown() override {
    code4initUndo(engine_);
    SetEngineFileSystemForTesting(nullptr);
  }

  // Opens the files as they are now; reads every field of every record when the open works.
  // Returns whether the open worked.
  bool OpenAndRead(int* records = nullptr) {
    C4TABLE* t = d4open(engine_, "t.dbf");
    if (t == nullptr) return false;
    int n = 0;
    for (int r = d4top(t); r == 0; r = d4skip(t, 1)) {
      ++n;
      for (size_t j = 0; j < TableOf(t)->layout().fields.size(); ++j) {
        std::string text;
        TableOf(t)->FieldValueText(j, &text);  // may fail; must not crash
      }
    }
    if (records) *records = n;
    d4close(t);
    return true;
  }

  MemoryFileSystem fs_;
  C4ENGINE* engine_ = nullptr;
  std::string dbf_, dbt_;
  size_t header_length_ = 0, record_length_ = 0;
};

TEST_F(DamageTest, TruncatedTableIsRefused) {
  const size_t hl = header_length_, rl = record_length_;
  for (size_t size : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{63},
                      size_t{64}, size_t{96}, hl - 1, hl, hl + 1, hl + rl}) {
    SCOPED_TRACE(size);
    fs_.SetContents("t.dbf", dbf_.substr(0, size));
    EXPECT_FALSE(OpenAndRead());
    EXPECT_EQ(code4errorCode(engine_), C4E_CORRUPT);
  }
  // A count one ahead of the records on disk (a writer interrupted between raising the count
  // and writing the record) reads the records that are there.
  fs_.SetContents("t.dbf", dbf_.substr(0, hl + 2 * rl));
  int records = 0;
  EXPECT_TRUE(OpenAndRead(&records));
  EXPECT_EQ(records, 2);
  // No end marker: every record is there.
  fs_.SetContents("t.dbf", dbf_.substr(0, hl + 3 * rl));
  EXPECT_TRUE(OpenAndRead(&records));
  EXPECT_EQ(records, 3);
}

TEST_F(DamageTest, StructuralBytesChangedAreRefused) {
  const size_t field2 = 32 + 32;  // second descriptor
  struct Change {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Change changes[] = {
      {0, {0x02}},
      {0, {0x04}},
      {0, {0x30}},
      {0, {0x8C}},
      {0, {0xF5}},
      {0, {0x00}},
      {4, {0xFF, 0xFF, 0xFF, 0xFF}},                        // count beyond the file
      {8, {0xFF, 0xFF}},                                    // header length beyond the file
      {8, {32, 0}},                                         // header length too small
      {10, {static_cast<uint8_t>(record_length_ + 1), 0}},  // record length disagrees
      {10, {static_cast<uint8_t>(record_length_ - 1), 0}},
      {15, {1}},                    // encrypted
      {field2 + 11, {'X'}},         // unknown type
      {field2 + 16, {0}},           // field length 0
      {field2 + 16, {40}},          // N wider than 20
      {32 + 3 * 32 + 16, {9}},      // D not 8 wide
      {32 + 5 * 32 + 16, {4}},      // M not 10 wide
      {header_length_ - 1, {' '}},  // no terminator
      {32, {0}},                    // field without a name
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.offset);
    std::string bytes = dbf_;
    for (size_t i = 0; i < c.bytes.size(); ++i) bytes[c.offset + i] = static_cast<char>(c.bytes[i]);
    fs_.SetContents("t.dbf", bytes);
    EXPECT_FALSE(OpenAndRead());
    EXPECT_NE(code4errorCode(engine_), C4E_NONE);
  }
}

TEST_F(DamageTest, DamagedMemoFile) {
  ASSERT_TRUE(fs_.Remove("t.dbt").ok());
  EXPECT_FALSE(OpenAndRead());
  EXPECT_EQ(code4errorCode(engine_), C4E_NOT_FOUND);

  fs_.SetContents("t.dbt", dbt_.substr(0, 10));
  EXPECT_FALSE(OpenAndRead());
  std::string zero_block = dbt_;
  zero_block[20] = zero_block[21] = 0;
  fs_.SetContents("t.dbt", zero_block);
  EXPECT_FALSE(OpenAndRead());

  // A stored length of 4 GB, and a file cut inside a value: errors, not allocations or reads
  // past the end.
  std::string huge = dbt_;
  PutU32(reinterpret_cast<uint8_t*>(huge.data()) + 512 + 4, 0xFFFFFFF0u);
  for (const std::string& memo : {huge, dbt_.substr(0, 512 + 100)}) {
    fs_.SetContents("t.dbt", memo);
    C4TABLE* t = d4open(engine_, "t.dbf");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(d4top(t), 0);
    std::string text;
    Status s = TableOf(t)->FieldValueText(5, &text);
    EXPECT_TRUE(s.IsCorrupt()) << s.ToString();
    d4close(t);
  }
  // A memo field that names a block past the end of the memo file.
  fs_.SetContents("t.dbt", dbt_);
  std::string bytes = dbf_;
  const size_t memo_at = header_length_ + 1 + 10 + 5 + 8 + 8 + 1;
  bytes.replace(memo_at, 10, "     99999");
  fs_.SetContents("t.dbf", bytes);
  C4TABLE* t = d4open(engine_, "t.dbf");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4top(t), 0);
  std::string text;
  EXPECT_TRUE(TableOf(t)->FieldValueText(5, &text).IsCorrupt());
  d4close(t);
}

TEST_F(DamageTest, EveryHeaderBitFlipOpensSafely) {
  int opened = 0, refused = 0;
  for (size_t at = 0; at < header_length_; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bytes = dbf_;
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
      fs_.SetContents("t.dbf", bytes);
      (OpenAndRead() ? opened : refused)++;
    }
  }
  // Flips in names, dates and reserved bytes are harmless; structural ones are refused.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace dbe::testing
