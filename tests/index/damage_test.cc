// Damaged indexes: flipped bytes, truncation, page numbers out of range and cycles give a failed
// open or an error from the operation that meets them, never a crash or an endless walk (run
// under the sanitizers in CI).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "coding.h"
#include "index/index_api.h"
#include "index/mdx_format.h"
#include "index_test_util.h"

namespace dbe {
namespace {

using testing::FieldDesc;
using testing::MakeLayout;
using testing::MakeRecord;
using testing::VectorRecords;

// The widths fix key lengths. The LONG tag's NAME+NOTE key is 20 + 76 = 96 bytes, and the stride
// in the cycle test is built on that number, so changing a width here changes that arithmetic too.
const std::vector<FieldDesc> kFields = {{"NAME", 'C', 20, 0}, {"NUM", 'N', 6, 0},
                                        {"BORN", 'D', 8, 0}, {"NOTE", 'C', 76, 0}};

class DamagedIndexTest : public ::testing::Test {
 protected:
  // Builds 400 records. NAME takes only 37 distinct values, so NAME keys repeat. NUM is i, so its
  // keys are distinct. Every BORN is the same date, and only records with NUM > 10 pass the BORN
  // tag's FOR condition. good_ keeps the resulting index bytes, and each test copies and damages
  // them.
  void SetUp() override {
    layout_ = MakeLayout(kFields);
    for (uint32_t i = 0; i < 400; ++i) {
      rows_.records.push_back(MakeRecord(
          layout_, {"n" + std::to_string(i % 37), std::to_string(i), "20010101",
                    "x" + std::to_string(i * 31 % 101)}));
    }
    MemoryFileSystem fs;
    ASSERT_TRUE(CreateProductionIndex(&fs, "d.mdx", layout_, "d",
                                      {{"NAME", "NAME", "", false, false},
                                       {"NUM", "NUM", "", true, true},
                                       {"BORN", "BORN", "NUM > 10", false, false},
                                       {"LONG", "NAME+NOTE", "", false, false}},
                                      &rows_)
                    .ok());
    good_ = fs.Contents("d.mdx");
  }

  // Opens bytes as an index and uses every tag; true when everything worked.
  bool Exercise(const std::string& bytes) {
    MemoryFileSystem fs;
    fs.SetContents("d.mdx", bytes);
    std::unique_ptr<TableIndex> index;
    // A failed open already counts as the damage being caught, so no tag is used.
    if (!TableIndex::Open(&fs, "d.mdx", layout_, true, &index).ok()) return false;
    bool all_ok = true;
    for (const std::string& name : IndexTagNames(index.get())) {
      IndexTag* tag = index->FindTag(name);
      std::vector<uint32_t> order;
      all_ok &= testing::WalkTag(index.get(), tag, &rows_, &order).ok();
      uint32_t r;
      // Every key is tried on every tag, so keys of the wrong type also reach a tag. NotFound and
      // InvalidArgument count as acceptable answers; any other error counts as a failure.
      for (const char* key : {"n5", "17", "20010101", "n1"}) {
        Status s = index->Seek(tag, key, &r);
        all_ok &= s.ok() || s.IsNotFound() || s.IsInvalidArgument();
      }
      all_ok &= VerifyTag(index.get(), tag, &rows_).ok();
    }
    auto rec = MakeRecord(layout_, {"n5", "77", "20020202", "y"});
    // Record 401 is one past the 400 rows from SetUp. Replace runs only if the insert committed,
    // and it moves the record's keys in the tags, so the damaged tree is written through as well
    // as read.
    Status s = index->Insert(401, rec.data());
    if (s.ok()) s = index->Commit();
    all_ok &= s.ok();
    if (s.ok()) {
      auto changed = MakeRecord(layout_, {"n6", "78", "20020203", "z"});
      s = index->Replace(401, rec.data(), changed.data());
      if (s.ok()) s = index->Commit();
      all_ok &= s.ok();
    }
    index->Close();
    return all_ok;
  }

  // Each tag has a 32-byte slot in the tag table, and the slot's first four bytes hold the page of
  // that tag's header. Root reads the first four bytes of that 512-byte header page.
  uint32_t TagHeaderPage(const std::string& bytes, int tag) {
    return GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + mdx::kTagTableOffset +
                  32 * tag);
  }
  uint32_t Root(const std::string& bytes, int tag) {
    return GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) +
                  TagHeaderPage(bytes, tag) * size_t{512});
  }
  static void Put32(std::string* bytes, size_t at, uint32_t v) {
    PutU32(reinterpret_cast<uint8_t*>(bytes->data()) + at, v);
  }

  RecordLayout layout_;
  VectorRecords rows_;
  std::string good_;
};

TEST_F(DamagedIndexTest, TheUndamagedFileWorks) { EXPECT_TRUE(Exercise(good_)); }

TEST_F(DamagedIndexTest, BadHeaderFieldsFailTheOpen) {
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
  } cases[] = {
      {"version", 0, 3, 1},
      {"block pages", mdx::kHdrBlockPages, 0, 2},
      {"block bytes", mdx::kHdrBlockBytes, 999, 2},
      {"slot count", mdx::kHdrSlots, 12, 1},
      {"tag count", mdx::kHdrTagCount, 48, 2},
      {"pages in file", mdx::kHdrPages, 0x7FFFFFFF, 4},
      {"tag header page", mdx::kTagTableOffset, 0xFFFFFFF0, 4},
      {"tag header page in the header", mdx::kTagTableOffset, 1, 4},
  };
  for (const auto& c : cases) {
    std::string bytes = good_;
    // Each case changes exactly one field of an otherwise good copy. When an open wrongly
    // succeeds, the blame falls on that field's check alone.
    if (c.width == 1) bytes[c.offset] = static_cast<char>(c.value);
    if (c.width == 2) PutU16(reinterpret_cast<uint8_t*>(bytes.data()) + c.offset, static_cast<uint16_t>(c.value));
    if (c.width == 4) Put32(&bytes, c.offset, c.value);
    MemoryFileSystem fs;
    fs.SetContents("d.mdx", bytes);
    std::unique_ptr<TableIndex> index;
    EXPECT_FALSE(TableIndex::Open(&fs, "d.mdx", layout_, false, &index).ok()) << c.what;
  }
  // Tag headers: root out of range, key length, item length, a key expression we cannot
  // evaluate, a key type that disagrees with its slot.
  uint32_t hp = TagHeaderPage(good_, 0) * 512;
  struct TagCase {
    const char* what;
    std::function<void(std::string*)> damage;
  } tag_cases[] = {
      {"root", [&](std::string* b) { Put32(b, hp, 0x00FFFFFF); }},
      {"key length", [&](std::string* b) { (*b)[hp + mdx::kTagKeyLength] = 0; }},
      {"item length", [&](std::string* b) { (*b)[hp + mdx::kTagItemLength] = 3; }},
      {"capacity", [&](std::string* b) { (*b)[hp + mdx::kTagMaxKeys] = 120; }},
      {"expression", [&](std::string* b) { std::memcpy(b->data() + hp + 24, "FOO(", 4); }},
      {"key type", [&](std::string* b) { (*b)[hp + mdx::kTagKeyType] = 'N'; }},
      {"unknown type", [&](std::string* b) { (*b)[hp + mdx::kTagKeyType] = 'X'; }},
  };
  // These cases damage only tag 0's header, at byte offset hp, and each one must also make the
  // open fail.
  for (const auto& c : tag_cases) {
    std::string bytes = good_;
    c.damage(&bytes);
    MemoryFileSystem fs;
    fs.SetContents("d.mdx", bytes);
    std::unique_ptr<TableIndex> index;
    EXPECT_FALSE(TableIndex::Open(&fs, "d.mdx", layout_, false, &index).ok()) << c.what;
  }
}

TEST_F(DamagedIndexTest, TruncationFailsTheOpen) {
  // Even a single missing byte (size - 1) must fail the open, as must an empty file.
  for (size_t size : {size_t{0}, size_t{100}, size_t{2047}, size_t{2048}, good_.size() / 2,
                      good_.size() - 1}) {
    MemoryFileSystem fs;
    fs.SetContents("d.mdx", good_.substr(0, size));
    std::unique_ptr<TableIndex> index;
    EXPECT_FALSE(TableIndex::Open(&fs, "d.mdx", layout_, false, &index).ok()) << size;
  }
}

TEST_F(DamagedIndexTest, CyclesAndWildPointersAreErrorsNotLoops) {
  // The deep tag's root is a branch: make children point back at the root, at the header, past
  // the end, and give a node an entry count beyond its block.
  uint32_t root = Root(good_, 3);
  // at is the byte offset of the LONG tag's root block. The first four bytes there are its entry
  // count: the assert below needs it above zero, and the "entry count" case overwrites it with
  // 5000.
  size_t at = root * size_t{512};
  ASSERT_GT(GetU32(reinterpret_cast<const uint8_t*>(good_.data()) + at), 0u);
  // This is the stride between entries in that block, and 96 equals LONG's 20 + 76 byte key. Entry
  // k's child number sits at at + 8 + k * 100.
  uint32_t item = 4 + 96;
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
  } cases[] = {
      {"child is the root", [&](std::string* b) { Put32(b, at + 8, root); }},
      {"last child is the root", [&](std::string* b) {
         // With n entries, index n is the child after the last entry. For example, n = 3 writes at
         // at + 8 + 300 = at + 308.
         uint32_t n = GetU32(reinterpret_cast<const uint8_t*>(b->data()) + at);
         Put32(b, at + 8 + n * item, root);
       }},
      {"child in the header", [&](std::string* b) { Put32(b, at + 8, 2); }},
      {"child past the end", [&](std::string* b) { Put32(b, at + 8, 0xFFFFFF00); }},
      {"entry count", [&](std::string* b) { Put32(b, at, 5000); }},
      {"two entries share a child", [&](std::string* b) {
         Put32(b, at + 8 + item, GetU32(reinterpret_cast<const uint8_t*>(b->data()) + at + 8));
       }},
  };
  for (const auto& c : cases) {
    std::string bytes = good_;
    c.damage(&bytes);
    // For each damage, Exercise must report failure, either at the open or in a later operation.
    EXPECT_FALSE(Exercise(bytes)) << c.what;
  }
}

TEST_F(DamagedIndexTest, RandomByteFlipsNeverCrash) {
  // The seed is fixed, so every run flips the same bits and a failure repeats.
  std::mt19937 rng(12345);
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    std::string bytes = good_;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Half of the flips land in the header and tag headers, where the fields are.
      size_t at = (rng() % 2 == 0) ? rng() % 6144 : rng() % bytes.size();
      // Each flip toggles a single bit of the chosen byte. A later flip at the same offset can
      // undo an earlier one.
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
    }
    if (!Exercise(bytes)) ++failed;
  }
  EXPECT_GT(failed, 0);  // flips were seen (and survived)
}

}  // namespace
}  // namespace dbe
