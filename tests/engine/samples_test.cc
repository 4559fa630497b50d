// Every sample table either reads back what python3-dbfread reads (golden files made by
// dbf_values.py) or, for tables of another family or level, is refused. Opening and closing a
// sample leaves its files byte for byte as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "c4handles.h"
#include "d4engine.h"
#include "field_value.h"
#include "test_util.h"

namespace dbe::testing {
namespace {

// With refused set, d4open must return null with C4E_CORRUPT instead of reading the table.
struct Sample {
  const char* dir;   // inside the samples folder
  const char* name;  // base name; the .dbf and companions are copied
  bool refused;
};

constexpr const char* kDemos = "Embarcadero__RADStudio10.4Demos/Data";
constexpr const char* kInfused = "infused__dbf/spec/fixtures";
constexpr const char* kPhp = "luads__php-xbase/tests/Resources/dBase";

const Sample kSamples[] = {
    {kDemos, "animals", false},    {kDemos, "clients", false},
    {kDemos, "holdings", false},   {kDemos, "industry", false},
    {kDemos, "master", false},     {kInfused, "dbase_03", false},
    {kInfused, "dbase_83", false}, {kInfused, "dbase_8b", false},
    {kPhp, "dBaseIII", false},     {kPhp, "dBaseIII_nomemo", false},
    {kPhp, "dBaseIV", false},      {kInfused, "dbase_02", true},
    {kInfused, "dbase_30", true},  {kInfused, "dbase_31", true},
    {kInfused, "dbase_8c", true},  {kInfused, "dbase_f5", true},
    {kPhp, "dBaseVII", true},      {kPhp, "dBaseVII_double", true},
    {kPhp, "dBaseVII_int", true},  {kPhp, "dBaseVII_ts", true},
};

// Must match the golden memo items, which are written as the length, a colon and this hash: each
// byte is XORed in and then multiplied, with 64-bit wrap-around, and the result printed as 16 hex
// digits.
std::string Fnv(const std::string& data) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string Hex(std::string_view s) {
  static const char* kDigits = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

// The length argument of 2 puts the NUL into the set, which the literal alone would end before;
// empty text also counts as blank.
bool Blank(std::string_view s) {
  return s.find_first_not_of(" \0", 0, 2) == std::string::npos;
}

// Whether our text for a field equals dbfread's item for it (see dbf_values.py).
bool Same(const FieldInfo& f, const std::string& ours, const std::string& theirs) {
  switch (f.type) {
    case 'C': {
      // Trailing spaces and NULs are stripped before the hex comparison, so "ab  " matches
      // dbfread's "6162".
      std::string_view v = ours;
      while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
      return Hex(v) == theirs;
    }
    case 'N':
    case 'F':
      if (theirs == "None") return Blank(ours);
      // Numbers are compared as doubles, so "3.50" and "3.5" match, and a blank field matches only
      // None.
      return !Blank(ours) &&
             std::strtod(ours.c_str(), nullptr) == std::strtod(theirs.c_str(), nullptr);
    case 'D':
      // An empty date counts when it is blank or all zeros.
      if (theirs == "None") return Blank(ours) || ours == "00000000";
      return ours == theirs;
    case 'L': {
      // Y and y count as T, N and n as F, and a space or empty text as None.
      char c = ours.empty() ? ' ' : ours[0];
      const char* v = std::strchr("TtYy", c) ? "T" : std::strchr("FfNn", c) ? "F" : "None";
      return theirs == v;
    }
    default:
      // Other types, memos among them: None matches empty text, and anything else must match the
      // length and hash.
      if (theirs == "None") return ours.empty();
      return theirs == std::to_string(ours.size()) + ":" + Fnv(ours);
  }
}

// Each golden line is split on tabs: item 0 is the A/D flag, then one item per field.
std::vector<std::vector<std::string>> Golden(const std::string& name) {
  std::istringstream in(ReadFile(std::string(GOLDEN_DIR) + "/" + name + ".txt"));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> items;
    std::istringstream ls(line);
    std::string item;
    while (std::getline(ls, item, '\t')) items.push_back(item);
    rows.push_back(items);
  }
  return rows;
}

class SampleTest : public ::testing::TestWithParam<Sample> {};

TEST_P(SampleTest, ReadsWhatDbfreadReadsOrIsRefused) {
  const Sample& s = GetParam();
  TempDir dir;
  std::string src = SamplesDir() + "/" + s.dir;
  // Every file whose stem equals the sample name (the .dbf and any .dbt or .mdx) is copied, and
  // its bytes are kept for the check after close.
  std::map<std::string, std::string> before;  // every file of the table: .dbf, .dbt, .mdx
  for (const auto& e : std::filesystem::directory_iterator(src)) {
    if (e.path().stem() != s.name) continue;
    std::string copy = CopyFile(e.path(), dir.File(e.path().filename()));
    before[copy] = ReadFile(copy);
  }
  std::string path = dir.File(std::string(s.name) + ".dbf");

  C4ENGINE* engine = code4initP();
  ASSERT_NE(engine, nullptr);
  C4TABLE* t = d4open(engine, path.c_str());
  if (s.refused) {
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(code4errorCode(engine), C4E_CORRUPT);
    code4initUndo(engine);
    return;
  }
  ASSERT_NE(t, nullptr) << code4errorCode(engine);
  Table* table = TableOf(t);
  auto golden = Golden(s.name);
  std::vector<std::vector<std::string>> active, deleted;
  // The walk runs with no tag selected and sorts rows into active and deleted, matching the golden
  // order of active rows first, then deleted.
  for (int r = d4top(t); r == 0; r = d4skip(t, 1)) {
    std::vector<std::string> row;
    for (size_t j = 0; j < table->layout().fields.size(); ++j) {
      std::string text;
      ASSERT_TRUE(table->FieldValueText(j, &text).ok()) << "record " << d4recNo(t);
      row.push_back(text);
    }
    (d4deleted(t) ? deleted : active).push_back(row);
  }
  // d4recCountDo counts deleted records too, so it must equal the total number of golden lines.
  EXPECT_EQ(d4recCountDo(t), static_cast<int>(golden.size()));
  ASSERT_EQ(active.size() + deleted.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) {
    bool is_active = i < active.size();
    // Golden index i maps to active[i] while i is below the active count; after that it maps to
    // deleted[i - active.size()].
    const auto& ours = is_active ? active[i] : deleted[i - active.size()];
    ASSERT_EQ(golden[i][0], is_active ? "A" : "D");
    // A golden row has one more item than fields: the leading flag.
    ASSERT_EQ(golden[i].size(), ours.size() + 1);
    for (size_t j = 0; j < ours.size(); ++j) {
      const FieldInfo& f = table->layout().fields[j];
      EXPECT_TRUE(Same(f, ours[j], golden[i][j + 1]))
          << s.name << " row " << i << " field " << f.name << ": ours '" << ours[j] << "' dbfread '"
          << golden[i][j + 1] << "'";
    }
  }
  EXPECT_EQ(d4close(t), 0);
  code4initUndo(engine);
  // The files are compared only after close and shutdown, so any write made on the way out would
  // show.
  for (const auto& [file, bytes] : before) {
    EXPECT_EQ(ReadFile(file), bytes) << "open and close changed " << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& p) {
                           return std::string(p.param.name);
                         });

// A table whose file or memo file cannot be opened for writing (read-only file or medium)
// still opens and reads; writes then fail. The open for writing of the table (n = 1) or of its
// memo file (n = 2) is made to fail.
TEST(SampleFiles, TableThatCannotBeWrittenOpensForReading) {
  TempDir dir;
  std::string path = CopyFile(SamplesDir() + "/" + kInfused + "/dbase_8b.dbf", dir.File("t.dbf"));
  CopyFile(SamplesDir() + "/" + kInfused + "/dbase_8b.dbt", dir.File("t.dbt"));
  std::string before = ReadFile(path);
  // n = 1 fails the open for writing of the .dbf, and n = 2 fails that of the .dbt.
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    FaultyFileSystem fs(PosixFileSystem());
    fs.Arm(FaultyFileSystem::kOpen, n);
    SetEngineFileSystemForTesting(&fs);
    C4ENGINE* engine = code4initP();
    C4TABLE* t = d4open(engine, path.c_str());
    // The hook is reset before any ASSERT, so a failed assertion cannot leave later tests on the
    // faulty layer.
    SetEngineFileSystemForTesting(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(fs.fired());
    EXPECT_TRUE(TableOf(t)->read_only());
    // The sample holds 10 records; field 5 of record 1 is a memo whose text ends in CR LF.
    EXPECT_EQ(d4recCountDo(t), 10);
    EXPECT_EQ(d4top(t), 0);
    std::string memo;
    EXPECT_TRUE(TableOf(t)->FieldValueText(5, &memo).ok());
    EXPECT_EQ(memo, "First memo\r\n");
    // Appending must fail on a read-only table, and the file must still match its bytes from
    // before.
    EXPECT_NE(d4appendStart(t, 0), 0);
    code4initUndo(engine);
    EXPECT_EQ(ReadFile(path), before);
  }
}

}  // namespace
}  // namespace dbe::testing

namespace dbe::testing {
namespace {

// A table whose header names a production index opens only with that index: missing or cut
// short, the table gives null.
TEST(SampleFiles, ProductionIndexMissingOrDamaged) {
  TempDir dir;
  std::string data = SamplesDir() + "/" + kDemos + "/";
  std::string path = CopyFile(data + "holdings.dbf", dir.File("HOLDINGS.DBF"));
  C4ENGINE* engine = code4initP();
  // The header names a production index, but no MDX exists yet, which gives C4E_NOT_FOUND.
  EXPECT_EQ(d4open(engine, path.c_str()), nullptr);
  EXPECT_EQ(code4errorCode(engine), C4E_NOT_FOUND);
  // An MDX cut to its first 600 bytes is refused as corrupt rather than opened without tags.
  WriteFile(dir.File("HOLDINGS.MDX"), ReadFile(data + "holdings.mdx").substr(0, 600));
  EXPECT_EQ(d4open(engine, path.c_str()), nullptr);
  EXPECT_EQ(code4errorCode(engine), C4E_CORRUPT);
  // Only the copy with the lower-case extension remains, and the open still finds it and its
  // SYMBOL tag.
  CopyFile(data + "holdings.mdx", dir.File("HOLDINGS.mdx"));  // lower-case extension
  std::filesystem::remove(dir.File("HOLDINGS.MDX"));
  C4TABLE* t = d4open(engine, path.c_str());
  EXPECT_NE(t, nullptr);
  EXPECT_NE(d4tag(t, "SYMBOL"), nullptr);
  code4initUndo(engine);
}

}  // namespace
}  // namespace dbe::testing
