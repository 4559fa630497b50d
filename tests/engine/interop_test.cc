// Files this engine writes read the same in the independent readers: python3-dbfread (through
// dbf_values.py, which takes dBASE IV memo values from Perl's XBase) and GDAL's ogrinfo.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "c4handles.h"
#include "d4engine.h"
#include "test_util.h"

namespace dbe::testing {
namespace {

// Runs a shell command; its standard output, and whether it exited with 0.
bool RunCommand(const std::string& command, std::string* out) {
  // The output is cleared first, so text from an earlier call is never kept.
  out->clear();
  // popen runs the command through the shell, and "r" captures only its standard output; callers
  // add 2>&1 or 2>/dev/null when they need it.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // pclose returns the wait status: a command killed by a signal fails WIFEXITED and counts as
  // failure, as does any non-zero exit.
  int status = pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two lower-case hex digits per byte, high nibble first; for example "A" (0x41) gives "41".
std::string Hex(const std::string& s) {
  static const char* kDigits = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

// Each byte is XORed in and then multiplied, with 64-bit wrap-around; the result is printed as 16
// lower-case hex digits, and buf holds 17 for the terminator.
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

struct Row {
  std::string name;
  int qty;
  std::string price, day, ok, pct, note;
};

// The rows cover negative numbers, a leap day, both logical values, and a memo with CR LF and 600
// extra dots.
const Row kRows[] = {
    {"first", 42, "3.50", "20240229", "T", "59.625", "a memo"},
    {"last one", -7, "-0.25", "19991231", "F", "-1.000",
     "second\r\nmemo, longer than a block" + std::string(600, '.')},
};

// Writes the rows through the flat operations into a new table of the given version.
void WriteTable(const std::string& path, uint8_t version) {
  // The fields are PlainFields followed by PCT and NOTE; AssignText indices 0 to 6 follow this
  // order.
  std::vector<FieldSpec> fields = PlainFields();
  fields.push_back({"PCT", 'F', 7, 3});
  fields.push_back({"NOTE", 'M', 10, 0});
  CreateOptions options;
  options.version = version;
  ASSERT_TRUE(CreateTable(PosixFileSystem(), path, fields, options).ok());
  C4ENGINE* e = code4initP();
  C4TABLE* t = d4open(e, path.c_str());
  ASSERT_NE(t, nullptr);
  for (const Row& r : kRows) {
    ASSERT_EQ(d4appendStart(t, 0), 0);
    ASSERT_EQ(d4blank(t), 0);
    Table* table = TableOf(t);
    ASSERT_TRUE(table->AssignText(0, r.name).ok());
    // d4fieldJ counts fields from 1, so field 2 is QTY, the same field as AssignText index 1.
    ASSERT_EQ(f4assignInt(d4fieldJ(t, 2), r.qty), 0);
    ASSERT_TRUE(table->AssignText(2, r.price).ok());
    ASSERT_TRUE(table->AssignText(3, r.day).ok());
    ASSERT_TRUE(table->AssignText(4, r.ok).ok());
    ASSERT_TRUE(table->AssignText(5, r.pct).ok());
    ASSERT_TRUE(table->AssignText(6, r.note).ok());
    ASSERT_EQ(d4append(t), 0);
  }
  // code4initUndo closes the table, so the rows are on disk before any reader runs.
  ASSERT_EQ(code4initUndo(e), 0);
}

class InteropTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(InteropTest, DbfreadReadsWhatWeWrote) {
  std::string out;
  // Probes for the module; without it the test is skipped, not failed.
  if (!RunCommand("/usr/bin/python3 -c 'import dbfread' 2>/dev/null", &out)) {
    GTEST_SKIP() << "python3-dbfread is not installed";
  }
  TempDir dir;
  std::string path = dir.File("t.dbf");
  WriteTable(path, GetParam());
  ASSERT_TRUE(RunCommand(std::string("/usr/bin/python3 ") + DBF_VALUES_SCRIPT + " " + path, &out))
      << out;
  // The expected numbers are as dbfread prints them: parsed values lose trailing zeros, so "3.50"
  // becomes "3.5" and "-1.000" becomes "-1.0".
  const char* expected_numbers[][3] = {{"42", "3.5", "59.625"}, {"-7", "-0.25", "-1.0"}};
  std::ostringstream want;
  for (size_t i = 0; i < 2; ++i) {
    const Row& r = kRows[i];
    // Each line has an A flag for an active record, then the name in hex, then the numbers, day
    // and flag, and the memo as its length, a colon and Fnv of its bytes.
    want << "A\t" << Hex(r.name) << "\t" << expected_numbers[i][0] << "\t" << expected_numbers[i][1]
         << "\t" << r.day << "\t" << r.ok << "\t" << expected_numbers[i][2] << "\t" << r.note.size()
         << ":" << Fnv(r.note) << "\n";
  }
  EXPECT_EQ(out, want.str());
}

TEST_P(InteropTest, OgrinfoReadsWhatWeWrote) {
  if (access("/usr/bin/ogrinfo", X_OK) != 0) GTEST_SKIP() << "gdal-bin is not installed";
  TempDir dir;
  std::string path = dir.File("t.dbf");
  WriteTable(path, GetParam());
  std::string out;
  // 2>&1 sends ogrinfo's errors into out, so they are shown when the command fails.
  ASSERT_TRUE(RunCommand("/usr/bin/ogrinfo -ro -al -q " + path + " 2>&1", &out)) << out;
  // "  NAME (String) = first" lines, per feature.
  std::vector<std::map<std::string, std::string>> features;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Each OGRFeature line starts a new map, and lines before the first one are skipped by the
    // features.empty() test.
    if (line.rfind("OGRFeature", 0) == 0) features.emplace_back();
    size_t eq = line.find(" = ");
    size_t paren = line.find(" (");
    if (features.empty() || eq == std::string::npos || paren == std::string::npos) continue;
    // substr(2) drops the two-space indent; for "  NAME (String) = first", name is "NAME" and the
    // value after " = " is "first".
    std::string name = line.substr(2, paren - 2);
    features.back()[name] = line.substr(eq + 3);
  }
  ASSERT_EQ(features.size(), 2u) << out;
  // ogrinfo keeps the numeric text as stored ("3.50", "-1.000") and shows dates as year/month/day;
  // NOTE is not checked here.
  const std::map<std::string, std::string> want[] = {
      {{"NAME", "first"},
       {"QTY", "42"},
       {"PRICE", "3.50"},
       {"DAY", "2024/02/29"},
       {"OK", "T"},
       {"PCT", "59.625"}},
      {{"NAME", "last one"},
       {"QTY", "-7"},
       {"PRICE", "-0.25"},
       {"DAY", "1999/12/31"},
       {"OK", "F"},
       {"PCT", "-1.000"}},
  };
  for (size_t i = 0; i < 2; ++i) {
    for (const auto& [field, value] : want[i]) {
      // operator[] inserts an empty string for a missing field, so a missing field fails the
      // comparison instead of throwing.
      EXPECT_EQ(features[i][field], value) << "feature " << i << " field " << field;
    }
  }
}

// The two version bytes, named dbase3 (0x83) and dbase4 (0x8B) in the test names.
INSTANTIATE_TEST_SUITE_P(Versions, InteropTest, ::testing::Values(uint8_t{0x83}, uint8_t{0x8B}),
                         [](const ::testing::TestParamInfo<uint8_t>& p) {
                           return p.param == 0x83 ? std::string("dbase3") : std::string("dbase4");
                         });

}  // namespace
}  // namespace dbe::testing

namespace dbe::testing {
namespace {

// Appending to tables other programs wrote: a copy of record 1, memo values included, is added
// to copies of real samples with memo files of both styles and block sizes 512 and 1024, and
// the readers then read every old record unchanged and the new one equal to record 1.
TEST(InteropForeign, AppendToRealTablesWithMemos) {
  std::string out;
  if (!RunCommand("/usr/bin/python3 -c 'import dbfread' 2>/dev/null", &out)) {
    GTEST_SKIP() << "python3-dbfread is not installed";
  }
  struct Sample {
    const char* dir;
    const char* name;
  };
  const Sample samples[] = {{"infused__dbf/spec/fixtures", "dbase_83"},
                            {"luads__php-xbase/tests/Resources/dBase", "dBaseIV"},
                            {"Embarcadero__RADStudio10.4Demos/Data", "clients"}};
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    std::string src = SamplesDir() + "/" + s.dir + "/" + s.name;
    // The .dbf and .dbt are copied under the names t.*, so the samples stay untouched; CopyFile
    // returns the destination path.
    std::string path = CopyFile(src + ".dbf", dir.File("t.dbf"));
    CopyFile(src + ".dbt", dir.File("t.dbt"));
    std::string golden = ReadFile(std::string(GOLDEN_DIR) + "/" + s.name + ".txt");
    // Record 1 is copied into the new record, so its golden line must be an active one to be
    // reused unchanged.
    ASSERT_EQ(golden.rfind("A\t", 0), 0u) << "record 1 is expected to be active";

    C4ENGINE* e = code4initP();
    // Two handles on one file in one engine: from stays on record 1 for reading, while to builds
    // and appends the copy.
    C4TABLE* from = d4open(e, path.c_str());
    C4TABLE* to = d4open(e, path.c_str());
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    ASSERT_EQ(d4top(from), 0);
    ASSERT_EQ(d4appendStart(to, 0), 0);
    ASSERT_EQ(d4blank(to), 0);
    // Field numbers run from 1 to d4numFields, and f4assignField copies each value, memo fields
    // included.
    for (int j = 1; j <= d4numFields(to); ++j) {
      ASSERT_EQ(f4assignField(d4fieldJ(to, j), d4fieldJ(from, j)), 0) << "field " << j;
    }
    ASSERT_EQ(d4append(to), 0);
    // Shutting the engine down closes both handles, so the append is on disk before dbfread reads
    // it.
    ASSERT_EQ(code4initUndo(e), 0);

    ASSERT_TRUE(RunCommand(std::string("/usr/bin/python3 ") + DBF_VALUES_SCRIPT + " " + path, &out))
        << out;
    // The new record comes after the last active one of the golden lines.
    std::string first = golden.substr(0, golden.find('\n') + 1);
    // Golden files list active records before deleted ones, so the new active line goes right
    // before the first "D" line. For example, "A1\nA2\nD3\n" becomes "A1\nA2\nA1\nD3\n"; deleted +
    // 1 is the index of that D.
    size_t deleted = golden.find("\nD\t");
    std::string want = deleted == std::string::npos
                           ? golden + first
                           : golden.substr(0, deleted + 1) + first + golden.substr(deleted + 1);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace dbe::testing
