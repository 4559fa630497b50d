// The index as programs reach it: d4open with a production index, d4tag, d4tagSelectP, d4seek
// and the tag's order through d4top/d4skip; appends, zap and pack keeping every tag in step;
// indexes written after thousands of appends read by Perl's XBase::Index in our order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "c4handles.h"
#include "coding.h"
#include "d4engine.h"
#include "index/index_api.h"
#include "index/mdx_format.h"
#include "index_test_util.h"
#include "table.h"

namespace dbe {
namespace {

using testing::Dbf;
using testing::DbfBytes;
using testing::FieldDesc;
using testing::MakeLayout;
using testing::MakeRecord;
using testing::PerlOrder;
using testing::ReadDbf;
using testing::ReadFileBytes;
using testing::SamplePath;
using testing::TempDir;
using testing::VectorRecords;
using testing::WriteFileBytes;

class FlatApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = code4initP();
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    code4close(engine_);
    code4initUndo(engine_);
  }

  // Opens the index files as they are and checks every tag against the table's records.
  void ExpectIndexAgrees(const std::string& dbf_path, const std::string& mdx_path) {
    Dbf dbf;
    ASSERT_TRUE(ReadDbf(ReadFileBytes(dbf_path), &dbf));
    std::unique_ptr<TableIndex> index;
    ASSERT_TRUE(TableIndex::Open(PosixFileSystem(), mdx_path, dbf.layout, false, &index).ok());
    Status s = VerifyIndex(index.get(), &dbf.rows);
    EXPECT_TRUE(s.ok()) << s.ToString();
  }

  std::vector<uint32_t> FlatOrder(C4TABLE* t) {
    std::vector<uint32_t> order;
    for (int rc = d4top(t); rc == 0; rc = d4skip(t, 1)) {
      order.push_back(static_cast<uint32_t>(d4recNo(t)));
      if (order.size() > 100000) break;
    }
    return order;
  }

  C4ENGINE* engine_ = nullptr;
  TempDir dir_;
};

TEST_F(FlatApiTest, SampleTablesOpenWithWorkingTags) {
  struct Sample {
    const char* table;
    std::vector<std::string> tags;
    const char* key;      // a key of the first tag
    int recno;            // the record it finds
    const char* missing;  // a key of the first tag's type that is not there
  } samples[] = {{"master", {"symbol", "GrowthAsc", "GROWTHDESC"}, "SSYS", 0, "SSYT"},
                 {"holdings", {"SYMBOL", "ACCT_NBR"}, "HHOP", 3, "HHOPX"},
                 {"animals", {"name"}, "Boa", 2, "Boa constrictor"},
                 {"industry", {"IND_CODE"}, "3573", 0, "3574"}};
  for (const auto& s : samples) {
    SCOPED_TRACE(s.table);
    for (const char* ext : {".dbf", ".mdx"}) {
      std::filesystem::copy_file(SamplePath(std::string(s.table) + ext),
                                 dir_.File(std::string(s.table) + ext));
      std::filesystem::permissions(dir_.File(std::string(s.table) + ext),
                                   std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
    if (std::string(s.table) == "animals") {
      std::filesystem::copy_file(SamplePath("animals.dbt"), dir_.File("animals.dbt"));
    }
    C4TABLE* t = d4open(engine_, dir_.File(std::string(s.table) + ".dbf").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(d4tag(t, "no_such_tag"), nullptr);
    EXPECT_LT(d4seek(t, s.key), 0) << "seek without a selected tag";
    for (const std::string& name : s.tags) {
      C4TAG* tag = d4tag(t, name.c_str());
      ASSERT_NE(tag, nullptr) << name;
      ASSERT_EQ(d4tagSelectP(t, tag), 0);
      std::vector<uint32_t> perl;
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ASSERT_TRUE(PerlOrder(dir_.File(std::string(s.table) + ".mdx"), upper, &perl));
      EXPECT_EQ(FlatOrder(t), perl) << name;
    }
    ASSERT_EQ(d4tagSelectP(t, d4tag(t, s.tags[0].c_str())), 0);
    ASSERT_EQ(d4seek(t, s.key), 0) << s.key;
    if (s.recno != 0) {
      EXPECT_EQ(d4recNo(t), s.recno);
    }
    EXPECT_EQ(d4seek(t, s.missing), C4_NOT_FOUND);
    ASSERT_EQ(d4tagSelectP(t, nullptr), 0);
    EXPECT_LT(d4seek(t, s.key), 0);
    EXPECT_EQ(d4close(t), 0);
  }
}

// The dictionary entry as the tools reach it: tag FIELD_NAME, key DBF_START_FNUM.
TEST_F(FlatApiTest, DictionaryEntryIsFoundAndItsChangeKeepsTheIndexInStep) {
  std::vector<FieldDesc> fields = {{"FIELD_NAME", 'C', 20, 0}};
  for (int i = 2; i <= 14; ++i) fields.push_back({"F" + std::to_string(i), 'N', 4, 0});
  RecordLayout layout = MakeLayout(fields);
  VectorRecords rows;
  for (const char* name : {"CUST_NAME", "ZIP", "DBF_START_FNUM", "ADDRESS", "DBF_START_FNUM"}) {
    std::vector<std::string> values = {name};
    for (int i = 2; i <= 14; ++i) values.push_back("3");
    rows.records.push_back(MakeRecord(layout, values));
  }
  WriteFileBytes(dir_.File("FILEDICT.DBF"), DbfBytes(fields, rows.records));
  ASSERT_TRUE(CreateProductionIndex(PosixFileSystem(), dir_.File("FILEDICT.MDX"), layout,
                                    "FILEDICT", {{"FIELD_NAME", "FIELD_NAME", "", false, false}},
                                    &rows, 0x1B)
                  .ok());
  for (int run = 0; run < 2; ++run) {  // marking twice gives the same outcome
    C4TABLE* t = d4open(engine_, dir_.File("FILEDICT.DBF").c_str());
    ASSERT_NE(t, nullptr);
    C4TAG* tag = d4tag(t, "FIELD_NAME");
    d4tagSelectP(t, tag);
    ASSERT_EQ(d4seek(t, "DBF_START_FNUM"), 0);
    EXPECT_EQ(d4recNo(t), 3);  // the first of the two
    f4assignInt(d4fieldJ(t, 5), 4);
    f4assignInt(d4fieldJ(t, 14), 4);
    d4skip(t, 1);
    EXPECT_EQ(d4close(t), 0);
  }
  C4TABLE* t = d4open(engine_, dir_.File("FILEDICT.DBF").c_str());
  ASSERT_NE(t, nullptr);
  d4tagSelectP(t, d4tag(t, "FIELD_NAME"));
  ASSERT_EQ(d4seek(t, "DBF_START_FNUM"), 0);
  EXPECT_EQ(f4int(d4fieldJ(t, 5)), 4);
  EXPECT_EQ(d4skip(t, 1), 0);
  EXPECT_EQ(d4recNo(t), 5);
  EXPECT_EQ(f4int(d4fieldJ(t, 5)), 3);
  EXPECT_EQ(d4seek(t, "DBF_START_FNUMX"), C4_NOT_FOUND);
  EXPECT_EQ(d4seek(t, "DBF_START_FNUM       "), 0);
  EXPECT_EQ(d4close(t), 0);
  ExpectIndexAgrees(dir_.File("FILEDICT.DBF"), dir_.File("FILEDICT.MDX"));

  // The update tool's rename: the stored name follows; the table opens either way.
  ASSERT_TRUE(SetIndexTableName(PosixFileSystem(), dir_.File("FILEDICT.MDX"), "filedbf").ok());
  std::string mdx = ReadFileBytes(dir_.File("FILEDICT.MDX"));
  EXPECT_EQ(mdx.substr(4, 8), std::string("FILEDBF\0", 8));
  t = d4open(engine_, dir_.File("FILEDICT.DBF").c_str());
  ASSERT_NE(t, nullptr);
  d4close(t);
  EXPECT_FALSE(SetIndexTableName(PosixFileSystem(), dir_.File("FILEDICT.DBF"), "X").ok());
}

// A unique tag holds the first record of each key: when that record's key changes, or it leaves
// the FOR condition, the key's next record takes its place.
TEST_F(FlatApiTest, UniqueTagTakesTheNextRecordOfAKeyItsFirstRecordLeft) {
  std::vector<FieldDesc> fields = {{"NAME", 'C', 10, 0}, {"NUM", 'N', 5, 0}};
  RecordLayout layout = MakeLayout(fields);
  VectorRecords rows;
  for (auto [name, num] : {std::pair{"A", "7"}, {"B", "7"}, {"A", "7"}, {"C", "8"}}) {
    rows.records.push_back(MakeRecord(layout, {name, num}));
  }
  const std::string dbf = dir_.File("U.DBF");
  WriteFileBytes(dbf, DbfBytes(fields, rows.records));
  ASSERT_TRUE(CreateProductionIndex(PosixFileSystem(), dir_.File("U.MDX"), layout, "U",
                                    {{"UNUM", "NUM", "", false, true},
                                     {"UNAME", "NAME", "NUM < 100", false, true}},
                                    &rows)
                  .ok());
  C4TABLE* t = d4open(engine_, dbf.c_str());
  ASSERT_NE(t, nullptr);
  auto found = [&](const char* tag, const char* key) {
    EXPECT_EQ(d4tagSelectP(t, d4tag(t, tag)), 0);
    int rc = d4seek(t, key);
    return rc == 0 ? d4recNo(t) : -rc;
  };
  ASSERT_EQ(found("UNUM", "7"), 1);
  ASSERT_EQ(found("UNAME", "A"), 1);
  struct Step {
    int recno, num;
    const char* tag;
    const char* key;
    int expected;  // record found by key afterwards
  } steps[] = {
      {1, 500, "UNUM", "7", 2},    // record 1 leaves key 7: record 2 takes it
      {1, 500, "UNUM", "500", 1},  // (no change) record 1 under its new key
      {1, 500, "UNAME", "A", 3},   // record 1 fails NUM < 100: record 3 holds A
      {2, 9, "UNUM", "7", 3},      // and record 3 key 7 after record 2 left
      {2, 9, "UNUM", "9", 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.tag) + " " + s.key);
    ASSERT_EQ(d4go(t, s.recno), 0);
    ASSERT_EQ(f4assignInt(d4fieldJ(t, 2), s.num), 0);
    ASSERT_EQ(d4go(t, 4), 0);  // moving off stores the change
    EXPECT_EQ(found(s.tag, s.key), s.expected);
    Status v = VerifyIndex(TableOf(t)->index(), TableOf(t)->records());
    EXPECT_TRUE(v.ok()) << v.ToString();
  }
  ASSERT_EQ(d4close(t), 0);
  ExpectIndexAgrees(dbf, dir_.File("U.MDX"));
}

TEST_F(FlatApiTest, TableWithoutUsableIndexDoesNotOpen) {
  std::vector<FieldDesc> fields = {{"NAME", 'C', 10, 0}};
  RecordLayout layout = MakeLayout(fields);
  VectorRecords rows;
  rows.records.push_back(MakeRecord(layout, {"a"}));
  WriteFileBytes(dir_.File("T.DBF"), DbfBytes(fields, rows.records));
  C4TABLE* t = d4open(engine_, dir_.File("T.DBF").c_str());
  EXPECT_EQ(t, nullptr) << "production index missing";
  if (t) d4close(t);

  ASSERT_TRUE(CreateProductionIndex(PosixFileSystem(), dir_.File("T.MDX"), layout, "T",
                                    {{"NAME", "UPPER(NAME)", "", false, false}}, &rows)
                  .ok());
  std::string good = ReadFileBytes(dir_.File("T.MDX"));
  t = d4open(engine_, dir_.File("T.DBF").c_str());
  ASSERT_NE(t, nullptr);
  d4close(t);
  // An expression this engine cannot evaluate, and a damaged tree root.
  uint32_t hp = GetU32(reinterpret_cast<const uint8_t*>(good.data()) + mdx::kTagTableOffset);
  std::string bad = good;
  std::memcpy(bad.data() + hp * 512 + mdx::kTagExpression, "SOUNDEX(NAME)", 14);
  WriteFileBytes(dir_.File("T.MDX"), bad);
  t = d4open(engine_, dir_.File("T.DBF").c_str());
  EXPECT_EQ(t, nullptr) << "unknown function in the key";
  if (t) d4close(t);
  bad = good;
  PutU32(reinterpret_cast<uint8_t*>(bad.data()) + hp * 512, 0x40000000);
  WriteFileBytes(dir_.File("T.MDX"), bad);
  t = d4open(engine_, dir_.File("T.DBF").c_str());
  EXPECT_EQ(t, nullptr) << "root page out of range";
  if (t) d4close(t);
}

// Thousands of appends through the table (multi-level trees), deletes, a pack and a zap: after
// each, every tag agrees with the records, and XBase::Index reads each tag in our order.
TEST_F(FlatApiTest, AppendedIndexesReadInXBaseInOurOrder) {
  std::vector<FieldDesc> fields = {{"NAME", 'C', 10, 0}, {"NUM", 'N', 8, 0}, {"BORN", 'D', 8, 0}};
  RecordLayout layout = MakeLayout(fields);
  VectorRecords none;
  std::string dbf = dir_.File("BIG.DBF"), mdx = dir_.File("BIG.MDX");
  WriteFileBytes(dbf, DbfBytes(fields, {}));
  ASSERT_TRUE(CreateProductionIndex(PosixFileSystem(), mdx, layout, "BIG",
                                    {{"NAME", "NAME", "", false, false},
                                     {"NUMDESC", "NUM", "", true, false},
                                     {"BORN", "BORN", "", false, false},
                                     {"MIXED", "STR(NUM,8)+UPPER(NAME)", "NUM > 100", false, false},
                                     {"UNIQNAME", "NAME", "", true, true},
                                     // 90-byte keys, ten to a node: four levels at 6000
                                     {"DEEP", "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+STR(NUM,10)",
                                      "", false, false}},
                                    &none, 0x1B)
                  .ok());
  auto check = [&](const char* stage) {
    SCOPED_TRACE(stage);
    ExpectIndexAgrees(dbf, mdx);
    Dbf d;
    ASSERT_TRUE(ReadDbf(ReadFileBytes(dbf), &d));
    std::unique_ptr<TableIndex> index;
    ASSERT_TRUE(TableIndex::Open(PosixFileSystem(), mdx, d.layout, false, &index).ok());
    for (const std::string& name : IndexTagNames(index.get())) {
      std::vector<uint32_t> ours, perl;
      ASSERT_TRUE(testing::WalkTag(index.get(), index->FindTag(name), &d.rows, &ours).ok());
      ASSERT_TRUE(PerlOrder(mdx, name, &perl)) << name;
      EXPECT_EQ(ours, perl) << name;
    }
  };
  {
    std::unique_ptr<Table> table;
    ASSERT_TRUE(Table::Open(PosixFileSystem(), dbf, TableOptions(), &table).ok());
    ASSERT_TRUE(table->SetWriteBuffering(true).ok());
    for (uint32_t i = 0; i < 6000; ++i) {
      uint32_t v = (i * 7919u) % 6007u;
      char born[16];
      std::snprintf(born, sizeof born, "19%02u%02u%02u", 50 + v % 50, 1 + v % 12, 1 + v % 28);
      ASSERT_TRUE(table->AppendStart(false).ok());
      ASSERT_TRUE(table->Blank().ok());
      ASSERT_TRUE(table->AssignText(0, "k" + std::to_string(v % 1500)).ok());
      ASSERT_TRUE(table->AssignText(1, std::to_string(static_cast<int>(v) - 3000)).ok());
      ASSERT_TRUE(table->AssignText(2, born).ok());
      ASSERT_TRUE(table->Append().ok());
    }
    ASSERT_TRUE(table->Close().ok());
  }
  check("after appends");
  C4TABLE* t = d4open(engine_, dbf.c_str());
  ASSERT_NE(t, nullptr);
  for (int r = 1; r <= 6000; r += 3) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
    f4assignInt(d4fieldJ(t, 2), r % 400);  // key changes move entries in NUMDESC and MIXED
  }
  ASSERT_EQ(d4close(t), 0);
  check("after changes and deletes");
  t = d4open(engine_, dbf.c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4recCountDo(t), 4000);
  ASSERT_EQ(d4close(t), 0);
  check("after pack");
  t = d4open(engine_, dbf.c_str());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4zap(t, 1, d4recCountDo(t)), 0);
  ASSERT_EQ(d4pack(t), 0);
  ASSERT_EQ(d4tagSelectP(t, d4tag(t, "NAME")), 0);
  EXPECT_EQ(d4top(t), C4_EOF);
  ASSERT_EQ(d4close(t), 0);
  check("after zap");
  // After a zap every tag is its header block and one empty leaf.
  std::string bytes = ReadFileBytes(mdx);
  EXPECT_EQ(bytes.size(), size_t{(4 + 4 * 6) * 512});
}

}  // namespace
}  // namespace dbe
