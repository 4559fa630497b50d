// Buffered appends into a production index whose tags are all empty: the entries go to sorted
// runs (some spilled to the scratch file) and the tags are laid out at the end. The result must
// be the index that building from the same records gives, byte for byte apart from dates,
// counters and the change stamp; a read in the middle sees every record appended so far; faults
// at every write leave table and index that open and agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "coding.h"
#include "index/index_api.h"
#include "index/mdx_format.h"
#include "index_test_util.h"
#include "table.h"
#include "test_hooks.h"

namespace dbe {
namespace {

using testing::Dbf;
using testing::DbfBytes;
using testing::FieldDesc;
using testing::MakeLayout;
using testing::ReadDbf;
using testing::VectorRecords;

const std::vector<FieldDesc> kFields = {{"NAME", 'C', 12, 0}, {"NUM", 'N', 6, 0},
                                        {"BORN", 'D', 8, 0}, {"NOTE", 'C', 30, 0}};
// One tag of each kind: plain character, unique numeric, descending date, and a long key with a
// FOR expression.
const std::vector<TagSpec> kTags = {{"NAME", "UPPER(NAME)", "", false, false},
                                    {"NUM", "NUM", "", true, false},
                                    {"BORN", "BORN", "", false, true},
                                    {"LONG", "NAME+NOTE", ".NOT. DELETED()", false, false}};

// Runs of a few entries, so that small tests spill and merge many of them.
class SmallRuns {
 public:
  explicit SmallRuns(size_t entries) { SetIndexBulkRunEntriesForTesting(entries); }
  ~SmallRuns() { SetIndexBulkRunEntriesForTesting(0); }
};

void PutEmptyTable(MemoryFileSystem* fs) {
  VectorRecords none;
  ASSERT_TRUE(CreateProductionIndex(fs, "T.MDX", MakeLayout(kFields), "T", kTags, &none, 0x1B)
                  .ok());
  fs->SetContents("T.DBF", DbfBytes(kFields, {}));
}

// Appends records from..to-1 (keys with many duplicates; every seventh deleted).
Status AppendRecords(Table* t, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    char born[16];
    std::snprintf(born, sizeof born, "19%02u%02u%02u", i % 97, 1 + i % 12, 1 + (i * 7) % 28);
    DBE_RETURN_IF_ERROR(t->AppendStart(false));
    DBE_RETURN_IF_ERROR(t->Blank());
    DBE_RETURN_IF_ERROR(t->AssignText(0, "name" + std::to_string((i * 7919) % 211)));
    DBE_RETURN_IF_ERROR(t->AssignText(1, std::to_string((i * 31) % 500)));
    if (i % 9 != 0) DBE_RETURN_IF_ERROR(t->AssignText(2, born));
    DBE_RETURN_IF_ERROR(t->AssignText(3, "note " + std::to_string(i % 17)));
    if (i % 7 == 0) DBE_RETURN_IF_ERROR(t->SetDeleted(true));
    DBE_RETURN_IF_ERROR(t->Append());
  }
  return Status::OK();
}

// Every tag of the index agrees with the table's records; returns the records.
void ExpectAgree(MemoryFileSystem* fs, Dbf* dbf) {
  ASSERT_TRUE(ReadDbf(fs->Contents("T.DBF"), dbf));
  std::unique_ptr<TableIndex> index;
  Status s = TableIndex::Open(fs, "T.MDX", dbf->layout, false, &index);
  ASSERT_TRUE(s.ok()) << s.ToString();
  s = VerifyIndex(index.get(), &dbf->rows);
  EXPECT_TRUE(s.ok()) << s.ToString();
}

// The index bytes with what differs between two builds of the same records cleared: dates,
// tag counters, the change stamp.
std::string Masked(std::string mdx) {
  auto clear = [&](size_t at, size_t n) {
    if (at + n <= mdx.size()) std::memset(mdx.data() + at, 0, n);
  };
  clear(mdx::kHdrCreated, 3);
  clear(mdx::kHdrUpdated, 3);
  clear(mdx::kHdrChangeStamp, 4);
  for (size_t i = 0; i < kTags.size(); ++i) {
    const size_t slot = mdx::kTagTableOffset + i * mdx::kSlotLength;
    const size_t header =
        size_t{GetU32(reinterpret_cast<const uint8_t*>(mdx.data()) + slot)} * mdx::kPageSize;
    clear(header + mdx::kTagCounter, 1);
    clear(header + mdx::kTagDate, 3);
  }
  return mdx;
}

TEST(BulkLoad, IndexEqualsTheOneBuiltFromTheRecords) {
  // run 0: one run in memory, no spill. The larger batches are sorted by byte passes, the small
  // ones by comparison.
  const struct {
    size_t run;
    uint32_t records;
  } kCases[] = {{0, 700}, {1, 700}, {37, 700}, {0, 6000}, {9000, 6000}};
  for (const auto& [run, records] : kCases) {
    SCOPED_TRACE("run of " + std::to_string(run) + " entries, " + std::to_string(records) +
                 " records");
    SmallRuns small(run);
    MemoryFileSystem fs;
    PutEmptyTable(&fs);
    std::unique_ptr<Table> table;
    ASSERT_TRUE(Table::Open(&fs, "T.DBF", TableOptions(), &table).ok());
    ASSERT_TRUE(table->SetWriteBuffering(true).ok());
    ASSERT_TRUE(AppendRecords(table.get(), 0, records).ok());
    EXPECT_EQ(fs.FileExists("T.MDX.run"), run != 0);
    ASSERT_TRUE(table->Close().ok());
    EXPECT_FALSE(fs.FileExists("T.MDX.run"));
    Dbf dbf;
    ExpectAgree(&fs, &dbf);
    ASSERT_EQ(dbf.rows.RecordCount(), records);
    ASSERT_TRUE(CreateProductionIndex(&fs, "P.MDX", dbf.layout, "T", kTags, &dbf.rows, 0x1B).ok());
    const std::string bulk = fs.Contents("T.MDX"), built = fs.Contents("P.MDX");
    ASSERT_EQ(bulk.size(), built.size());
    EXPECT_TRUE(Masked(bulk) == Masked(built));
  }
}

// Random keys of every kind through the bulk load's sorting and merging: long shared prefixes,
// one name many times over, bytes above 0x7F, negative and blank numbers, blank dates, both
// orders, a unique tag. Every tag must hold each record once, in the order that comparing whole
// keys gives (VerifyIndex sorts on its own).
TEST(BulkLoad, RandomKeysOfEveryKindComeOutInTagOrder) {
  uint32_t seed = std::random_device{}();
  if (const char* env = std::getenv("BULK_LOAD_SEED")) {
    seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  }
  std::printf("bulk load seed: %u (BULK_LOAD_SEED=%u repeats this run)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const std::vector<FieldDesc> fields = {{"NAME", 'C', 28, 0}, {"NUM", 'N', 10, 2},
                                         {"BORN", 'D', 8, 0}, {"CODE", 'C', 5, 0}};
  const std::vector<TagSpec> tags = {{"UNAME", "UPPER(NAME)", "", false, false},
                                     {"DNAME", "NAME", "", false, true},
                                     {"NUM", "NUM", "", false, false},
                                     {"UNUM", "NUM", "", true, true},
                                     {"BORN", "BORN", "", false, false},
                                     {"MIXED", "CODE+NAME", "NUM > 0", false, false}};
  auto name = [&]() -> std::string {
    switch (pick(4)) {
      case 0: return "Galvanised carriage bolt " + std::to_string(pick(40));
      case 1: return std::vector<std::string>{"hex nut", "Hex Nut", "washer", ""}[pick(4)];
      case 2: {
        std::string s(1 + pick(28), ' ');
        for (char& c : s) c = static_cast<char>(0x20 + pick(0xE0));  // bytes above 0x7F too
        return s;
      }
      default: {
        std::string s(1 + pick(12), ' ');
        for (char& c : s) c = static_cast<char>('a' + pick(3));
        return s;
      }
    }
  };
  for (size_t run : {size_t{0}, size_t{700}, size_t{5000}}) {
    SCOPED_TRACE("run of " + std::to_string(run) + " entries");
    SmallRuns small(run);
    MemoryFileSystem fs;
    VectorRecords none;
    ASSERT_TRUE(
        CreateProductionIndex(&fs, "T.MDX", MakeLayout(fields), "T", tags, &none, 0x1B).ok());
    fs.SetContents("T.DBF", DbfBytes(fields, {}));
    std::unique_ptr<Table> table;
    ASSERT_TRUE(Table::Open(&fs, "T.DBF", TableOptions(), &table).ok());
    ASSERT_TRUE(table->SetWriteBuffering(true).ok());
    for (int i = 0; i < 6000; ++i) {
      ASSERT_TRUE(table->AppendStart(false).ok());
      ASSERT_TRUE(table->Blank().ok());
      ASSERT_TRUE(table->AssignText(0, name()).ok());
      if (pick(10) != 0) {
        const int64_t cents = pick(3) == 0 ? int64_t{pick(7)} * 100
                                           : static_cast<int64_t>(pick(20000001)) - 10000000;
        char num[24];
        std::snprintf(num, sizeof num, "%s%lld.%02lld", cents < 0 ? "-" : "",
                      static_cast<long long>(std::llabs(cents) / 100),
                      static_cast<long long>(std::llabs(cents) % 100));
        ASSERT_TRUE(table->AssignText(1, num).ok()) << num;
      }
      if (pick(8) != 0) {
        char born[16];
        std::snprintf(born, sizeof born, "%04u%02u%02u", 1900 + pick(200), 1 + pick(12),
                      1 + pick(28));
        ASSERT_TRUE(table->AssignText(2, born).ok());
      }
      ASSERT_TRUE(table->AssignText(3, std::string(1, static_cast<char>('A' + pick(3)))).ok());
      ASSERT_TRUE(table->Append().ok());
    }
    ASSERT_TRUE(table->Close().ok());
    Dbf dbf;
    ASSERT_TRUE(ReadDbf(fs.Contents("T.DBF"), &dbf));
    ASSERT_EQ(dbf.rows.RecordCount(), 6000u);
    std::unique_ptr<TableIndex> index;
    ASSERT_TRUE(TableIndex::Open(&fs, "T.MDX", dbf.layout, false, &index).ok());
    for (const TagSpec& tag : tags) {
      Status s = VerifyTag(index.get(), index->FindTag(tag.name), &dbf.rows);
      EXPECT_TRUE(s.ok()) << tag.name << ": " << s.ToString();
    }
  }
}

// A table emptied by a program that left its index alone (the header's count set to 0, the
// index still holding the old keys): appending, buffered or not, must not leave those keys
// beside the new records.
TEST(BulkLoad, KeysOfAnEmptiedTableDoNotStayBesideNewRecords) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "one at a time");
    MemoryFileSystem fs;
    PutEmptyTable(&fs);
    std::unique_ptr<Table> table;
    ASSERT_TRUE(Table::Open(&fs, "T.DBF", TableOptions(), &table).ok());
    ASSERT_TRUE(AppendRecords(table.get(), 0, 40).ok());
    ASSERT_TRUE(table->Close().ok());
    std::string dbf_bytes = fs.Contents("T.DBF");
    std::memset(dbf_bytes.data() + 4, 0, 4);  // the record count
    fs.SetContents("T.DBF", dbf_bytes);

    ASSERT_TRUE(Table::Open(&fs, "T.DBF", TableOptions(), &table).ok());
    ASSERT_TRUE(table->SetWriteBuffering(buffered).ok());
    ASSERT_TRUE(AppendRecords(table.get(), 100, 105).ok());
    ASSERT_TRUE(table->Close().ok());
    Dbf dbf;
    ExpectAgree(&fs, &dbf);
    EXPECT_EQ(dbf.rows.RecordCount(), 5u);
  }
}

TEST(BulkLoad, ReadsInTheMiddleSeeEveryAppendedRecord) {
  SmallRuns small(25);
  MemoryFileSystem fs;
  PutEmptyTable(&fs);
  std::unique_ptr<Table> table;
  ASSERT_TRUE(Table::Open(&fs, "T.DBF", TableOptions(), &table).ok());
  ASSERT_TRUE(table->SetWriteBuffering(true).ok());
  ASSERT_TRUE(AppendRecords(table.get(), 0, 120).ok());
  // Record 119 (0-based i = 118) has NUM 118 * 31 % 500 = 158, first met at i = 118.
  ASSERT_TRUE(table->SelectTag(table->index()->FindTag("NUM")).ok());
  ASSERT_TRUE(table->Seek("158").ok());
  EXPECT_EQ(table->recno(), 119u);
  // The tags are no longer empty: later appends go into the trees.
  ASSERT_TRUE(AppendRecords(table.get(), 120, 300).ok());
  ASSERT_TRUE(table->Close().ok());
  Dbf dbf;
  ExpectAgree(&fs, &dbf);
  EXPECT_EQ(dbf.rows.RecordCount(), 300u);
}

// The N-th write, sync or truncate fails (N = 1, 2, ...) during a buffered append run that
// spills runs, and its flush; the table is then closed with the fault gone. Table and index
// agree afterwards, holding the old records or some records more.
TEST(BulkLoad, FaultsLeaveTableAndIndexInStep) {
  SmallRuns small(30);
  for (int n = 1; n < 500; ++n) {
    SCOPED_TRACE("failing at operation " + std::to_string(n));
    MemoryFileSystem mem;
    PutEmptyTable(&mem);
    FaultyFileSystem faulty(&mem);
    std::unique_ptr<Table> table;
    ASSERT_TRUE(Table::Open(&faulty, "T.DBF", TableOptions(), &table).ok());
    faulty.Arm(FaultyFileSystem::kWrite | FaultyFileSystem::kSync | FaultyFileSystem::kTruncate,
               n);
    Status s = table->SetWriteBuffering(true);
    if (s.ok()) s = AppendRecords(table.get(), 0, 90);
    if (s.ok()) s = table->Flush();
    const bool fired = faulty.fired();
    faulty.Disarm();
    Status closed = table->Close();
    table.reset();
    Dbf dbf;
    ExpectAgree(&mem, &dbf);
    if (::testing::Test::HasFatalFailure()) return;
    if (!fired) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_TRUE(closed.ok()) << closed.ToString();
      EXPECT_EQ(dbf.rows.RecordCount(), 90u);
      EXPECT_GT(n, 1);
      return;
    }
  }
  FAIL() << "never ran without a fault";
}

}  // namespace
}  // namespace dbe
