// Faults: the N-th write, sync or truncate fails (N = 1, 2, 3 ...) during an append, a change
// and a pack of a table with a production index; after each, the table and its index open and
// agree, holding the state before or after the operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "index/index_api.h"
#include "index_test_util.h"
#include "table.h"

namespace dbe {
namespace {

using testing::Dbf;
using testing::DbfBytes;
using testing::FieldDesc;
using testing::MakeLayout;
using testing::MakeRecord;
using testing::ReadDbf;
using testing::VectorRecords;

const std::vector<FieldDesc> kFields = {{"NAME", 'C', 12, 0}, {"NUM", 'N', 6, 0},
                                        {"BORN", 'D', 8, 0}, {"NOTE", 'C', 80, 0}};

// Holds the bytes of both files, so each fault run begins again from the same untouched copy.
struct Files {
  std::string dbf, mdx;
};

// A table of count records with four tags, one of them deep (an 92-byte key).
Files MakeTable(uint32_t count) {
  RecordLayout layout = MakeLayout(kFields);
  VectorRecords rows;
  for (uint32_t i = 0; i < count; ++i) {
    char born[16];
    std::snprintf(born, sizeof born, "2001%02u%02u", 1 + i % 12, 1 + i % 28);
    // Every fifth record (i % 5 == 0) is deleted, which is 30 of 150. The pack case expects 150 -
    // 30 = 120 records. NAME values repeat once count passes 97, and NUM values repeat every 50.
    rows.records.push_back(MakeRecord(
        layout, {"name" + std::to_string((i * 7919) % 97), std::to_string(i % 50), born,
                 "note" + std::to_string(i)},
        i % 5 == 0));
  }
  MemoryFileSystem fs;
  Status s = CreateProductionIndex(
      &fs, "T.MDX", layout, "T",
      {{"NAME", "NAME", "", false, false},
       {"NUM", "NUM", "", true, false},
       {"BORN", "BORN", "", false, true},
       {"LONG", "NAME+NOTE", ".NOT. DELETED()", false, false}},
      &rows, 0x1B);
  // This uses EXPECT rather than ASSERT because ASSERT only compiles in functions returning void,
  // and this one returns Files.
  EXPECT_TRUE(s.ok()) << s.ToString();
  return Files{DbfBytes(kFields, rows.records), fs.Contents("T.MDX")};
}

// Opens the files as they are now and checks that table and index agree.
void ExpectAgree(MemoryFileSystem* fs, uint32_t before, uint32_t after, const std::string& what) {
  std::unique_ptr<Table> table;
  // The table is opened once first, so a table that no longer opens is reported before its raw
  // bytes are read.
  Status s = Table::Open(fs, "T.DBF", TableOptions(), &table);
  ASSERT_TRUE(s.ok()) << what << ": table does not open: " << s.ToString();
  ASSERT_TRUE(table->Close().ok());
  Dbf dbf;
  ASSERT_TRUE(ReadDbf(fs->Contents("T.DBF"), &dbf));
  uint32_t count = dbf.rows.RecordCount();
  // Any count between the before and after states is accepted. Passing the same value for both
  // demands that exact count.
  EXPECT_TRUE(count >= std::min(before, after) && count <= std::max(before, after))
      << what << ": " << count << " records";
  std::unique_ptr<TableIndex> index;
  s = TableIndex::Open(fs, "T.MDX", dbf.layout, false, &index);
  // A failing ASSERT here leaves only this helper; RunWithFaults then checks HasFatalFailure to
  // stop its loop.
  ASSERT_TRUE(s.ok()) << what << ": index does not open: " << s.ToString();
  s = VerifyIndex(index.get(), &dbf.rows);
  EXPECT_TRUE(s.ok()) << what << ": " << s.ToString();
}

// Runs op with the N-th write/sync/truncate failing, N = 1, 2, ... until it runs clean.
void RunWithFaults(const Files& files, uint32_t before, uint32_t after, const std::string& name,
                   const std::function<Status(Table*)>& op) {
  for (int n = 1; n < 500; ++n) {
    SCOPED_TRACE(name + " failing at operation " + std::to_string(n));
    MemoryFileSystem mem;
    mem.SetContents("T.DBF", files.dbf);
    mem.SetContents("T.MDX", files.mdx);
    FaultyFileSystem faulty(&mem);
    std::unique_ptr<Table> table;
    ASSERT_TRUE(Table::Open(&faulty, "T.DBF", TableOptions(), &table).ok());
    // Faults are armed after the open, so they hit only the operation's own writes. They are
    // disarmed before Close, so closing runs without faults.
    faulty.Arm(FaultyFileSystem::kWrite | FaultyFileSystem::kSync | FaultyFileSystem::kTruncate,
               n);
    Status s = op(table.get());
    bool fired = faulty.fired();
    faulty.Disarm();
    // Close's status is ignored; only the files it leaves behind are checked.
    table->Close();
    table.reset();
    // If the fault did not fire, op finished all its writes before the n-th, so the full after
    // state is required. n > 1 then proves that op wrote at least once.
    if (!fired) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      ExpectAgree(&mem, after, after, name + " without a fault");
      EXPECT_GT(n, 1) << "the operation wrote nothing";
      std::printf("%s: ran clean with failures armed from operation %d on\n", name.c_str(), n);
      return;
    }
    ExpectAgree(&mem, before, after, name);
    if (::testing::Test::HasFatalFailure()) return;
  }
  FAIL() << name << " never ran without a fault";
}

TEST(IndexFaults, AppendChangeAndPackLeaveTableAndIndexInStep) {
  const uint32_t kCount = 150;
  Files files = MakeTable(kCount);
  RunWithFaults(files, kCount, kCount + 1, "append", [](Table* t) {
    DBE_RETURN_IF_ERROR(t->AppendStart(false));
    DBE_RETURN_IF_ERROR(t->Blank());
    DBE_RETURN_IF_ERROR(t->AssignText(0, "name5"));
    DBE_RETURN_IF_ERROR(t->AssignText(1, "7"));
    DBE_RETURN_IF_ERROR(t->AssignText(2, "20010203"));
    DBE_RETURN_IF_ERROR(t->AssignText(3, "a long note that goes into the deep tag"));
    return t->Append();
  });
  // Appends two records; "aaa" sorts before every "nameN" key. Flush writes the buffered records,
  // so the result is checked after both are added.
  RunWithFaults(files, kCount, kCount + 2, "buffered append", [](Table* t) {
    DBE_RETURN_IF_ERROR(t->SetWriteBuffering(true));
    for (const char* name : {"name5", "aaa"}) {
      DBE_RETURN_IF_ERROR(t->AppendStart(false));
      DBE_RETURN_IF_ERROR(t->Blank());
      DBE_RETURN_IF_ERROR(t->AssignText(0, name));
      DBE_RETURN_IF_ERROR(t->AssignText(3, "buffered"));
      DBE_RETURN_IF_ERROR(t->Append());
    }
    return t->Flush();
  });
  // Record 3 gets a new NAME and NUM, which moves its entries in those tags, while the record
  // count stays at 150.
  RunWithFaults(files, kCount, kCount, "change", [](Table* t) {
    DBE_RETURN_IF_ERROR(t->Go(3));
    DBE_RETURN_IF_ERROR(t->AssignText(0, "zzz"));
    DBE_RETURN_IF_ERROR(t->AssignText(1, "-4"));
    return t->Flush();
  });
  // kCount / 5 is 30 deleted records, so the pack leaves 150 - 30 = 120.
  RunWithFaults(files, kCount, kCount - kCount / 5, "pack", [](Table* t) { return t->Pack(); });
}

}  // namespace
}  // namespace dbe
