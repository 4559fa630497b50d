// A model-based run: random appends, key changes, deletes, undone changes, zaps, packs, seeks
// and reopenings against records held in memory, on tags of every key type, ascending and
// descending, unique and with a FOR expression. After every step the check compares each tag
// with the records. The seed is printed; INDEX_MODEL_SEED=n repeats a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "index/index_api.h"
#include "index_test_util.h"

namespace dbe {
namespace {

using testing::FieldDesc;
using testing::MakeLayout;
using testing::MakeRecord;
using testing::VectorRecords;

// ExpectedSeek and KeyText read these fields by position (0 NAME, 1 AMOUNT, 2 BORN, 3 NOTE) and
// assume the widths 8 and 90. Changing the order or a width means changing both of them.
const std::vector<FieldDesc> kFields = {
    {"NAME", 'C', 8, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"NOTE", 'C', 90, 0}};

// Only the first five tags are sought, because the seek step and ExpectedSeek work by position 0
// to 4. DATEAMT is checked only through VerifyIndex and the Next walk.
const std::vector<TagSpec> kTags = {
    {"NAME", "NAME", "", false, false},
    {"AMOUNTD", "AMOUNT", "", true, false},
    {"BORN", "BORN", "", false, false},
    {"UNAME", "UPPER(NAME)", "", false, true},
    // A 98-byte key: nine keys per node, so the tree gets deep quickly.
    {"BIG", "NAME+NOTE", "AMOUNT > 0 .AND. .NOT. DELETED()", false, false},
    {"DATEAMT", "DTOS(BORN)+STR(AMOUNT,8,2)", "", true, true},
};

// Every random choice of the run goes through Pick on one generator, so the seed fixes the whole
// sequence of steps and records.
class Model {
 public:
  explicit Model(uint32_t seed) : rng_(seed), layout_(MakeLayout(kFields)) {}

  // Several names form pairs that differ only in case, so UPPER(NAME) keys collide where NAME keys
  // do not.
  std::vector<uint8_t> RandomRecord() {
    static const char* kNames[] = {"adams", "Adams", "BAKER", "baker", "Cole", "DIAZ",
                                   "evans", "Fox",   "GRAY",  "hill",  "Ito",  "Jones"};
    std::string name = kNames[Pick(12)];
    char amount[16];
    // Pick(400) gives 0 to 399; less 100 and divided by 4, that is -25.00 to 74.75 in quarters.
    // For example, 101 gives "0.25" and 100 gives "0.00", so zero and negative amounts exercise
    // BIG's FOR condition.
    std::snprintf(amount, sizeof amount, "%.2f", (static_cast<int>(Pick(400)) - 100) / 4.0);
    std::string born;
    // About one record in ten keeps BORN empty. Days stop at 28, so every date is valid in any
    // month.
    if (Pick(10) != 0) {
      char b[16];
      std::snprintf(b, sizeof b, "%04u%02u%02u", 2000 + Pick(3), 1 + Pick(12), 1 + Pick(28));
      born = b;
    }
    // The note has one to five letters from a, b and c, so NAME+NOTE repeats often and BIG holds
    // duplicate keys.
    std::string note(1 + Pick(5), 'a');
    for (char& c : note) c = static_cast<char>('a' + Pick(3));
    return MakeRecord(layout_, {name, amount, born, note});
  }

  // Uniform in 0 to n-1. n must be above zero, which the test keeps by sending an empty table to
  // the append branch.
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  // The record a seek for text must find: the lowest record number whose key equals it.
  uint32_t ExpectedSeek(size_t tag, const std::string& text, const VectorRecords& rows) {
    // Scans in record number order, so the first match is the lowest record number whatever the
    // tag's order.
    for (uint32_t r = 1; r <= rows.RecordCount(); ++r) {
      const auto& rec = rows.records[r - 1];
      auto field = [&](int j) {
        const FieldInfo& f = layout_.fields[j];
        return std::string(reinterpret_cast<const char*>(rec.data()) + f.offset, f.length);
      };
      auto padded = [](std::string s, size_t n) {
        s.resize(n, ' ');
        return s;
      };
      bool match = false;
      switch (tag) {
        case 0: match = field(0) == padded(text, 8); break;
        // AMOUNT is compared as a number, so texts of the same value with different spacing match.
        case 1: match = std::strtod(field(1).c_str(), nullptr) == std::strtod(text.c_str(), nullptr); break;
        // BORN is compared as its raw eight bytes, not as a date.
        case 2: match = field(2) == padded(text, 8); break;
        case 3: {
          std::string u = field(0);
          for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          // Only the stored name is upper-cased here; KeyText already supplies the search text in
          // upper case.
          match = u == padded(text, 8);
          break;
        }
        case 4:
          // BIG also applies its FOR expression: a positive amount and a first byte other than the
          // '*' deletion mark. The other tags match deleted records too.
          match = field(0) + field(3) == padded(text, 98) &&
                  std::strtod(field(1).c_str(), nullptr) > 0 && rec[0] != '*';
          break;
        // Any other tag never matches, so its expected seek is a failure.
        default: break;
      }
      if (match) return r;
    }
    // Zero means the seek must fail.
    return 0;
  }

  // A search text for tag from record r.
  std::string KeyText(size_t tag, const std::vector<uint8_t>& rec) {
    auto field = [&](int j) {
      const FieldInfo& f = layout_.fields[j];
      return std::string(reinterpret_cast<const char*>(rec.data()) + f.offset, f.length);
    };
    // Drops trailing blanks only. For an all-blank string, npos + 1 wraps to 0, so the result is
    // empty.
    auto trim = [](std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
    switch (tag) {
      case 0: return trim(field(0));
      // AMOUNT and BORN go out as stored, untrimmed.
      case 1: return field(1);
      case 2: return field(2);
      case 3: {
        std::string u = trim(field(0));
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
      }
      // NAME keeps its inner padding: "Fox" with note "ab" gives "Fox     ab", with only NOTE's
      // trailing blanks trimmed.
      default: return trim(field(0) + field(3));
    }
  }

  const RecordLayout& layout() const { return layout_; }

 private:
  std::mt19937 rng_;
  RecordLayout layout_;
};

TEST(IndexModel, RandomOperationsKeepEveryTagInStep) {
  uint32_t seed = std::random_device{}();
  // A set INDEX_MODEL_SEED replaces the random seed.
  if (const char* env = std::getenv("INDEX_MODEL_SEED")) seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  std::printf("index model seed: %u (INDEX_MODEL_SEED=%u repeats this run)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  Model model(seed);
  MemoryFileSystem fs;
  VectorRecords rows;
  ASSERT_TRUE(
      CreateProductionIndex(&fs, "m.mdx", model.layout(), "m", kTags, &rows, 0x1B).ok());
  std::unique_ptr<TableIndex> index;
  ASSERT_TRUE(TableIndex::Open(&fs, "m.mdx", model.layout(), true, &index).ok());
  // The record source must be set again after every Open, as the reopen step does.
  index->SetRecordSource(&rows);

  size_t most_records = 0;
  for (int step = 0; step < 2500; ++step) {
    // Out of 100: append 45, bulk append 3, change 22, delete/recall 8, undone change 6, pack 2,
    // reopen the rest of 86 to 89, seek 10. Zap takes 1 in 20 of op 86.
    uint32_t op = model.Pick(100);
    uint32_t n = static_cast<uint32_t>(rows.records.size());
    std::string what;
    // An empty table always appends, so every later branch calls Pick(n) with n at least 1.
    if (op < 45 || n == 0) {
      what = "append";
      auto rec = model.RandomRecord();
      // The index gets the number the record will have, n + 1, before the model holds the record.
      // A commit follows each change.
      ASSERT_TRUE(index->Insert(n + 1, rec.data()).ok());
      ASSERT_TRUE(index->Commit().ok());
      rows.records.push_back(rec);
    } else if (op < 48) {
      what = "buffered bulk append";  // one batch of keys goes into the trees in key order
      index->SetWriteBuffering(true);
      uint32_t m = 20 + model.Pick(200);
      for (uint32_t i = 0; i < m; ++i) {
        auto rec = model.RandomRecord();
        ASSERT_TRUE(index->Insert(static_cast<uint32_t>(rows.records.size()) + 1, rec.data()).ok());
        ASSERT_TRUE(index->Commit().ok());
        rows.records.push_back(rec);
      }
      // The model drops the same record, so the index and the model stay in step.
      if (model.Pick(3) == 0) {  // the last one undone, as when the table's write fails
        ASSERT_TRUE(index->Undo().ok());
        rows.records.pop_back();
      }
      // Buffering is left on or off at random, so the following steps run in both modes.
      index->SetWriteBuffering(model.Pick(2) == 0);
    } else if (op < 70) {
      what = "change";
      uint32_t r = 1 + model.Pick(n);
      auto rec = model.RandomRecord();
      // Half the time only one field changes, so some tags keep their key; a new NOTE, for
      // example, alters only BIG.
      if (model.Pick(2) == 0) {  // change one field only
        auto mixed = rows.records[r - 1];
        const FieldInfo& f = model.layout().fields[model.Pick(4)];
        std::copy(rec.begin() + f.offset, rec.begin() + f.offset + f.length,
                  mixed.begin() + f.offset);
        rec = mixed;
      }
      // Replace receives the old record as the model still holds it; the model then takes the new
      // one.
      ASSERT_TRUE(index->Replace(r, rows.records[r - 1].data(), rec.data()).ok());
      ASSERT_TRUE(index->Commit().ok());
      rows.records[r - 1] = rec;
    } else if (op < 78) {
      what = "delete/recall";
      uint32_t r = 1 + model.Pick(n);
      auto rec = rows.records[r - 1];
      // Flips the deletion byte. Only BIG's FOR expression reads DELETED(), so only BIG gains or
      // loses the key.
      rec[0] = rec[0] == '*' ? ' ' : '*';
      ASSERT_TRUE(index->Replace(r, rows.records[r - 1].data(), rec.data()).ok());
      ASSERT_TRUE(index->Commit().ok());
      rows.records[r - 1] = rec;
    } else if (op < 84) {
      what = "undone change";  // the table's own write failed after the index's commit
      uint32_t r = 1 + model.Pick(n);
      auto rec = model.RandomRecord();
      // rows is untouched on both paths, so after Undo every tag must match the records as they
      // were.
      if (model.Pick(2) == 0) {
        ASSERT_TRUE(index->Insert(n + 1, rec.data()).ok());
      } else {
        ASSERT_TRUE(index->Replace(r, rows.records[r - 1].data(), rec.data()).ok());
      }
      ASSERT_TRUE(index->Commit().ok());
      ASSERT_TRUE(index->Undo().ok());
    } else if (op < 86) {
      what = "pack";
      // Packing renumbers the kept records, so the index is rebuilt from them rather than patched.
      std::vector<std::vector<uint8_t>> kept;
      for (auto& rec : rows.records) {
        if (rec[0] != '*') kept.push_back(rec);
      }
      rows.records = kept;
      ASSERT_TRUE(index->Rebuild(&rows).ok());
    } else if (op == 86 && model.Pick(20) == 0) {
      what = "zap";
      rows.records.clear();
      // A zap has odds of 1 in 2000 per step and rebuilds every tag empty.
      ASSERT_TRUE(index->Rebuild(&rows).ok());
    } else if (op < 90) {
      what = "reopen";
      // Buffering is set before Close, so any keys still buffered must reach the file when it
      // closes.
      index->SetWriteBuffering(model.Pick(2) == 0);
      ASSERT_TRUE(index->Close().ok());
      index.reset();
      ASSERT_TRUE(TableIndex::Open(&fs, "m.mdx", model.layout(), true, &index).ok());
      index->SetRecordSource(&rows);
      index->SetWriteBuffering(model.Pick(2) == 0);
    } else {
      what = "seek";
      for (size_t t = 0; t < 5; ++t) {
        // Three times in four the text comes from an existing record and should be found.
        // Otherwise it comes from a random record, which often is no key.
        std::string text = model.KeyText(t, n > 0 && model.Pick(4) != 0
                                                ? rows.records[model.Pick(n)]
                                                : model.RandomRecord());
        // got starts at 0 and must still equal want on failure, so a failed seek has to leave 0.
        uint32_t want = model.ExpectedSeek(t, text, rows), got = 0;
        Status s = index->Seek(index->FindTag(kTags[t].name), text, &got);
        ASSERT_EQ(s.ok(), want != 0) << what << " " << kTags[t].name << " '" << text << "' "
                                     << s.ToString();
        ASSERT_EQ(got, want) << kTags[t].name << " '" << text << "'";
      }
    }
    Status check = VerifyIndex(index.get(), &rows);
    ASSERT_TRUE(check.ok()) << "step " << step << " (" << what << "): " << check.ToString();
    most_records = std::max(most_records, rows.records.size());
    // Runs on step 0 and on every 50th step after it.
    if (step % 50 == 0) {
      // Next from any record, without the walking cursor: asking in reverse order never finds
      // the cursor on the record given, so each answer comes from a fresh search.
      for (const TagSpec& spec : kTags) {
        IndexTag* tag = index->FindTag(spec.name);
        std::vector<uint32_t> order;
        ASSERT_TRUE(testing::WalkTag(index.get(), tag, &rows, &order).ok());
        // Counts down from size to 0 and handles an empty tag without wrapping.
        for (size_t i = order.size(); i-- > 0;) {
          // 99 marks an output that Next never wrote.
          uint32_t next = 99;
          ASSERT_TRUE(index->Next(tag, order[i], rows.records[order[i] - 1].data(), &next).ok());
          // The last record in tag order has no next, which Next reports as 0.
          ASSERT_EQ(next, i + 1 < order.size() ? order[i + 1] : 0u) << spec.name << " at " << i;
        }
      }
    }
  }
  // Nine keys per node of BIG: 200 records (over 100 in BIG) make a tree of three levels.
  EXPECT_GE(most_records, 200u) << "the run never built a deep tree";
  ASSERT_TRUE(index->Close().ok());
}

}  // namespace
}  // namespace dbe
