// Field values through the flat operations: round trips per type, f4assignField conversions
// (the refused ones leave the destination unchanged), f4assignInt and f4int, memo copies.
#include <gtest/gtest.h>

#include "c4handles.h"
#include "d4engine.h"
#include "field_value.h"
#include "test_util.h"

namespace dbe::testing {
namespace {

// Tables in memory for the conversion cases; the engine opens them through this file system.
class MemoryEngine : public ::testing::Test {
 protected:
  // The memory file system is installed before the engine is made and removed only after
  // code4initUndo, so every table a test opens through engine_ lives in fs_.
  void SetUp() override {
    SetEngineFileSystemForTesting(&fs_);
    engine_ = code4initP();
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    code4initUndo(engine_);
    SetEngineFileSystemForTesting(nullptr);
  }
  // A one-record table of one field holding text (stored as the field's type reads it).
  C4TABLE* OneField(const std::string& name, FieldSpec spec, const std::string& text) {
    // Every table built here has one field named F, whatever name the spec carried (the conversion
    // specs all leave it empty), so d4fieldJ(t, 1) always reaches it.
    spec.name = "F";
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; after a failed check this may return nullptr and the test goes on.
    EXPECT_TRUE(CreateTable(&fs_, name, {spec}).ok());
    C4TABLE* t = d4open(engine_, name.c_str());
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(d4appendStart(t, 0), 0);
    // The record is blanked before the value goes in, so bytes the text does not cover hold the
    // blank form.
    EXPECT_EQ(d4blank(t), 0);
    EXPECT_TRUE(TableOf(t)->AssignText(0, text).ok()) << text;
    EXPECT_EQ(d4append(t), 0);
    return t;
  }
  // Returns the field's stored bytes as a string, so a value taken before an assignment can be
  // compared with one taken after it.
  std::string Bytes(C4TABLE* t, size_t j = 0) {
    std::string_view b;
    EXPECT_TRUE(TableOf(t)->FieldBytes(j, &b).ok());
    return std::string(b);
  }

  MemoryFileSystem fs_;
  C4ENGINE* engine_ = nullptr;
};

struct Conversion {
  FieldSpec from;
  const char* value;
  FieldSpec to;
  // A refused case must return C4_REFUSED and leave the destination's sentinel bytes as they were.
  const char* expected;  // the destination's bytes; nullptr: refused
};

// Worked cases: 12.345 into N(5,2) rounds to "12.35"; -0.001 into N(4,2) rounds to zero and is
// stored unsigned as "0.00"; 99.99 into N(4,1) rounds to 100.0, which needs 5 places, so it is
// refused.
const Conversion kConversions[] = {
    // Numbers keep their value when the target holds it.
    {{"", 'N', 3, 0}, "3", {"", 'N', 4, 0}, "   3"},
    {{"", 'N', 3, 0}, "123", {"", 'N', 4, 0}, " 123"},
    {{"", 'N', 3, 0}, "-12", {"", 'N', 4, 0}, " -12"},
    {{"", 'N', 5, 1}, "12.5", {"", 'N', 6, 3}, "12.500"},
    {{"", 'N', 6, 3}, "12.345", {"", 'N', 5, 2}, "12.35"},
    {{"", 'N', 6, 3}, "-2.345", {"", 'N', 5, 2}, "-2.35"},
    {{"", 'N', 6, 3}, "2.344", {"", 'N', 5, 2}, " 2.34"},
    {{"", 'N', 6, 3}, "-0.001", {"", 'N', 4, 2}, "0.00"},
    {{"", 'N', 6, 3}, "0.995", {"", 'N', 4, 2}, "1.00"},
    {{"", 'F', 7, 3}, "59.625", {"", 'N', 5, 1}, " 59.6"},
    {{"", 'N', 4, 0}, "", {"", 'N', 4, 0}, "    "},
    {{"", 'N', 4, 0}, "1234", {"", 'N', 3, 0}, nullptr},
    {{"", 'N', 5, 2}, "99.99", {"", 'N', 4, 1}, nullptr},
    {{"", 'N', 5, 0}, "-1234", {"", 'N', 4, 0}, nullptr},
    // Text is padded, and cut only where the cut part is blank.
    {{"", 'C', 3, 0}, "abc", {"", 'C', 6, 0}, "abc   "},
    {{"", 'C', 5, 0}, "ab", {"", 'C', 3, 0}, "ab "},
    {{"", 'C', 5, 0}, "abcd", {"", 'C', 3, 0}, nullptr},
    // Unlike types pass through their text form.
    {{"", 'C', 6, 0}, "  42", {"", 'N', 4, 0}, "  42"},
    {{"", 'C', 6, 0}, "3.14", {"", 'N', 5, 2}, " 3.14"},
    {{"", 'C', 5, 0}, "4x", {"", 'N', 4, 0}, nullptr},
    {{"", 'C', 5, 0}, "", {"", 'N', 4, 0}, "    "},
    {{"", 'N', 5, 2}, "3.14", {"", 'C', 6, 0}, "3.14  "},
    {{"", 'N', 8, 0}, "12345678", {"", 'C', 4, 0}, nullptr},
    {{"", 'D', 8, 0}, "20240229", {"", 'C', 8, 0}, "20240229"},
    {{"", 'C', 10, 0}, "19991231", {"", 'D', 8, 0}, "19991231"},
    {{"", 'C', 8, 0}, "20230229", {"", 'D', 8, 0}, nullptr},
    {{"", 'C', 1, 0}, "y", {"", 'L', 1, 0}, "T"},
    {{"", 'C', 3, 0}, "yes", {"", 'L', 1, 0}, nullptr},
    {{"", 'L', 1, 0}, "F", {"", 'C', 2, 0}, "F "},
    {{"", 'L', 1, 0}, "T", {"", 'N', 2, 0}, nullptr},
    // Dates and logicals copy as they are.
    {{"", 'D', 8, 0}, "20240229", {"", 'D', 8, 0}, "20240229"},
    {{"", 'D', 8, 0}, "", {"", 'D', 8, 0}, "        "},
    {{"", 'L', 1, 0}, "F", {"", 'L', 1, 0}, "F"},
};

// A value each type holds that no conversion above produces.
std::string Sentinel(char type) {
  // The numeric sentinel "7" stores as "   7" in N(4,0), which no expected value equals, so an
  // accepted case that wrote nothing would still fail.
  switch (type) {
    case 'D':
      return "20000101";
    case 'L':
      return "?";
    case 'C':
      return "Z";
    default:
      return "7";
  }
}

TEST_F(MemoryEngine, AssignFieldConverts) {
  int n = 0;
  for (const Conversion& c : kConversions) {
    // Each case gets its own source and destination files, named by its index, so no case opens a
    // table an earlier one left in fs_.
    std::string tag = std::to_string(n++);
    SCOPED_TRACE("case " + tag + ": '" + c.value + "'");
    C4TABLE* src = OneField("s" + tag + ".dbf", c.from, c.value);
    C4TABLE* dst = OneField("d" + tag + ".dbf", c.to, Sentinel(c.to.type));
    std::string before = Bytes(dst);
    // d4fieldJ counts fields from 1; field 1 is the only field, F.
    int r = f4assignField(d4fieldJ(dst, 1), d4fieldJ(src, 1));
    if (c.expected == nullptr) {
      EXPECT_EQ(r, C4_REFUSED);
      EXPECT_EQ(Bytes(dst), before);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(Bytes(dst), c.expected);
    }
    // Both tables are closed each round so no handles stay open into the next case.
    EXPECT_EQ(d4close(src), 0);
    EXPECT_EQ(d4close(dst), 0);
  }
}

// Builds a layout with only type, length and decimals set; the casts assume lengths and decimals
// below 256.
FieldInfo Layout(char type, size_t length, int decimals) {
  FieldInfo f;
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  return f;
}

// A field copy takes shortcuts for values already in their stored form; whatever the source's
// bytes (as other writers leave them too), it must give what storing the source's text gives.
TEST(CopyFieldValue, GivesWhatStoringTheTextGives) {
  // Source bytes as a record may hold them, including malformed ones (stray characters, embedded
  // NULs, too many decimals), since other writers leave such bytes too.
  struct Source {
    char type;
    int decimals;
    std::string bytes;
  };
  const Source kSources[] = {
      {'N', 0, "  -5"},   {'N', 0, "   0"},     {'N', 0, "  -0"},     {'N', 0, "  07"},
      {'N', 0, "9999"},   {'N', 0, "-999"},     {'N', 0, "    "},     {'N', 0, "  5 "},
      {'N', 0, "  +5"},   {'N', 0, " 5."},      {'N', 0, " 1 2"},     {'N', 0, std::string(3, '\0')},
      {'N', 2, "  1.50"}, {'N', 2, " -1.50"},   {'N', 2, "  0.50"},   {'N', 2, " -0.50"},
      {'N', 2, " -0.00"}, {'N', 2, "  0.00"},   {'N', 2, "   .50"},   {'N', 2, " 01.50"},
      {'N', 2, " 1.50 "}, {'N', 2, "  1.5 "},   {'N', 2, "999.99"},   {'N', 2, "  1.505"},
      {'F', 3, "12.345"}, {'F', 3, "-0.001"},   {'N', 2, " 1.5x0"},   {'N', 2, "1e5.00"},
      {'C', 0, "abc   "}, {'C', 0, "abc"},      {'C', 0, "      "},   {'C', 0, "ab\0\0"},
      {'C', 0, "abcdef"}, {'C', 0, "ab cd "},   {'C', 0, " 12.5 "},   {'D', 0, "20240229"},
  };
  const FieldInfo kTargets[] = {
      Layout('N', 3, 0), Layout('N', 4, 0), Layout('N', 7, 0),  Layout('N', 4, 2),
      Layout('N', 5, 2), Layout('N', 6, 2), Layout('N', 10, 2), Layout('F', 10, 2),
      Layout('N', 6, 1), Layout('F', 8, 3), Layout('C', 2, 0),  Layout('C', 3, 0),
      Layout('C', 6, 0), Layout('C', 10, 0), Layout('D', 8, 0),
  };
  for (const Source& source : kSources) {
    // The source's length is its byte count, so "  1.505" with 2 decimals is read as an N(7,2)
    // field.
    const FieldInfo from = Layout(source.type, source.bytes.size(), source.decimals);
    const auto* src = reinterpret_cast<const uint8_t*>(source.bytes.data());
    for (const FieldInfo& to : kTargets) {
      SCOPED_TRACE(std::string(1, source.type) + " '" + source.bytes + "' into " + to.type +
                   std::to_string(to.length) + "," + std::to_string(to.decimals));
      // Both outputs start as the same '#' fill, so a call that refuses must leave exactly the
      // same bytes as the other path, including any it writes before refusing.
      std::string general(to.length, '#');
      std::string copied(to.length, '#');
      // The general path: render the source as text, then store that text into the target layout.
      const bool stored =
          StoreText(to, FieldText(from, src), reinterpret_cast<uint8_t*>(general.data()));
      const bool copied_ok = CopyFieldValue(to, from, src, reinterpret_cast<uint8_t*>(copied.data()));
      const bool same_layout =
          to.type == from.type && to.length == from.length && to.decimals == from.decimals;
      // With identical layouts the bytes must be copied verbatim even when malformed, e.g. " 1 2"
      // from N(4,0) into N(4,0), whatever storing its text would do.
      if (same_layout) {
        EXPECT_TRUE(copied_ok);
        EXPECT_EQ(copied, source.bytes);
        continue;
      }
      EXPECT_EQ(copied_ok, stored);
      EXPECT_EQ(copied, general);
    }
  }
}

TEST_F(MemoryEngine, IntegersInAndOut) {
  // "4.00" in N(6,2) reads as 4; -5 is written back with the field's two decimals as " -5.00".
  C4TABLE* t = OneField("n.dbf", {"", 'N', 6, 2}, "4.00");
  C4FIELD* f = d4fieldJ(t, 1);
  EXPECT_EQ(f4int(f), 4);
  EXPECT_EQ(f4assignInt(f, -5), 0);
  EXPECT_EQ(Bytes(t), " -5.00");
  EXPECT_EQ(f4int(f), -5);
  // A refused integer leaves the stored bytes unchanged, as the next check shows.
  EXPECT_EQ(f4assignInt(f, 1000), C4_REFUSED);  // "1000.00" needs 7 places
  EXPECT_EQ(Bytes(t), " -5.00");
  ASSERT_TRUE(TableOf(t)->AssignText(0, "4.5").ok());
  // A fractional value gives 0 together with C4E_NO_INTEGER, so only the error code tells it apart
  // from a stored zero.
  EXPECT_EQ(f4int(f), 0);
  EXPECT_EQ(code4errorCode(engine_), C4E_NO_INTEGER);
  ASSERT_TRUE(TableOf(t)->AssignText(0, "").ok());
  EXPECT_EQ(f4int(f), 0);  // blank is 0

  C4TABLE* c = OneField("c.dbf", {"", 'C', 5, 0}, "12");
  EXPECT_EQ(f4int(d4fieldJ(c, 1)), 12);
  EXPECT_EQ(f4assignInt(d4fieldJ(c, 1), 4), 0);
  // In a character field the integer is written as text and padded on the right.
  EXPECT_EQ(Bytes(c), "4    ");
  ASSERT_TRUE(TableOf(c)->AssignText(0, "ab").ok());
  EXPECT_EQ(f4int(d4fieldJ(c, 1)), 0);
  EXPECT_EQ(code4errorCode(engine_), C4E_NO_INTEGER);
}

// Bad handles and indexes give C4_ERROR (or nullptr, or 0 from f4int), unlike C4_REFUSED, which
// marks a value the target cannot hold.
TEST_F(MemoryEngine, NullAndOutOfRangeHandlesGiveErrors) {
  C4TABLE* t = OneField("t.dbf", {"", 'N', 3, 0}, "1");
  // Indexes are 1-based: 0 and 2 both lie outside this one-field table.
  EXPECT_EQ(d4fieldJ(t, 0), nullptr);
  EXPECT_EQ(d4fieldJ(t, 2), nullptr);
  EXPECT_EQ(d4fieldJ(nullptr, 1), nullptr);
  EXPECT_EQ(f4assignField(nullptr, d4fieldJ(t, 1)), C4_ERROR);
  EXPECT_EQ(f4assignField(d4fieldJ(t, 1), nullptr), C4_ERROR);
  EXPECT_EQ(f4assignInt(nullptr, 1), C4_ERROR);
  EXPECT_EQ(f4int(nullptr), 0);
  EXPECT_EQ(d4top(nullptr), C4_ERROR);
  EXPECT_EQ(d4skip(nullptr, 1), C4_ERROR);
  EXPECT_EQ(d4append(nullptr), C4_ERROR);
  EXPECT_EQ(d4recCountDo(nullptr), C4_ERROR);
  EXPECT_EQ(d4close(nullptr), C4_ERROR);
  EXPECT_EQ(d4open(nullptr, "t.dbf"), nullptr);
  EXPECT_EQ(d4open(engine_, nullptr), nullptr);
  EXPECT_EQ(d4tag(nullptr, "X"), nullptr);
  EXPECT_EQ(d4seek(t, "1"), C4_ERROR);  // no tag selected
  EXPECT_EQ(code4optStart(nullptr), C4_ERROR);
  EXPECT_EQ(code4close(nullptr), C4_ERROR);
  EXPECT_EQ(d4append(t), C4_ERROR);  // no append started
  // The code left by the last failing call, d4append without d4appendStart, is C4E_ARGUMENT.
  EXPECT_EQ(code4errorCode(engine_), C4E_ARGUMENT);
}

// Every type written through the flat operations reads back after a close, from real files;
// memo values reach the memo file and copy into another table's memo file.
TEST(FieldRoundTrip, EveryTypeSurvivesCloseAndReopen) {
  // The same round trip runs once for each header version byte passed to CreateTable.
  for (uint8_t version : {uint8_t{0x83}, uint8_t{0x8B}}) {
    SCOPED_TRACE(int{version});
    TempDir dir;
    std::vector<FieldSpec> fields = PlainFields();
    fields.push_back({"PCT", 'F', 7, 3});
    fields.push_back({"NOTE", 'M', 10, 0});
    CreateOptions options;
    options.version = version;
    ASSERT_TRUE(CreateTable(PosixFileSystem(), dir.File("a.dbf"), fields, options).ok());
    ASSERT_TRUE(CreateTable(PosixFileSystem(), dir.File("b.dbf"), fields, options).ok());
    // The second row is all blank; the third has a negative date-era value set and a
    // 1500-character memo, far longer than the first.
    const std::vector<std::vector<std::string>> rows = {
        {"first", "42", "3.50", "20240229", "T", "59.625", "a memo\r\nof two lines"},
        {"", "", "", "", "", "", ""},
        {"last one", "-7", "-0.25", "19991231", "F", "-1.000", std::string(1500, 'x')},
    };
    C4ENGINE* engine = code4initP();
    C4TABLE* a = d4open(engine, dir.File("a.dbf").c_str());
    ASSERT_NE(a, nullptr);
    for (const auto& row : rows) {
      ASSERT_EQ(d4appendStart(a, 0), 0);
      ASSERT_EQ(d4blank(a), 0);
      for (size_t j = 0; j < row.size(); ++j) {
        ASSERT_TRUE(TableOf(a)->AssignText(j, row[j]).ok()) << row[j];
      }
      ASSERT_EQ(d4append(a), 0);
    }
    ASSERT_EQ(d4close(a), 0);

    // Copy every record field by field into b, memo text included.
    a = d4open(engine, dir.File("a.dbf").c_str());
    C4TABLE* b = d4open(engine, dir.File("b.dbf").c_str());
    ASSERT_NE(b, nullptr);
    // d4top and d4skip return 0 while on a record, so the loop stops at the first nonzero result,
    // the end of the table.
    for (int r = d4top(a); r == 0; r = d4skip(a, 1)) {
      ASSERT_EQ(d4appendStart(b, 0), 0);
      ASSERT_EQ(d4blank(b), 0);
      // Every field is copied, the memo field included, so memo text goes from a's memo file into
      // b's.
      for (int j = 1; j <= d4numFields(a); ++j) {
        ASSERT_EQ(f4assignField(d4fieldJ(b, j), d4fieldJ(a, j)), 0);
      }
      ASSERT_EQ(d4append(b), 0);
    }
    // One code4close closes both a and b before they are reopened from disk.
    ASSERT_EQ(code4close(engine), 0);

    for (const char* name : {"a.dbf", "b.dbf"}) {
      C4TABLE* t = d4open(engine, dir.File(name).c_str());
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(d4recCountDo(t), 3);
      size_t i = 0;
      for (int r = d4top(t); r == 0; r = d4skip(t, 1), ++i) {
        for (size_t j = 0; j < rows[i].size(); ++j) {
          std::string text;
          ASSERT_TRUE(TableOf(t)->FieldValueText(j, &text).ok());
          std::string want = rows[i][j];
          char type = TableOf(t)->layout().fields[j].type;
          // Character, date and logical values come back padded to the field width, so trailing
          // spaces are cut before comparing; a blank date's eight spaces become "".
          if (type == 'C' || type == 'D' || type == 'L') {
            text.erase(text.find_last_not_of(' ') + 1);
          }
          // A whole number written into a field with decimals reads back with them, e.g. "42" in a
          // field with 2 decimals reads "42.00"; a blank stays blank.
          if (type == 'N' && !want.empty() && want.find('.') == std::string::npos &&
              TableOf(t)->layout().fields[j].decimals > 0) {
            want += ".00";
          }
          EXPECT_EQ(text, want) << name << " record " << i + 1 << " field " << j + 1;
        }
      }
      // Three records seen means the loop ran to the end of the table and did not stop early.
      EXPECT_EQ(i, 3u);
      EXPECT_EQ(d4close(t), 0);
    }
    code4initUndo(engine);
  }
}

}  // namespace
}  // namespace dbe::testing
