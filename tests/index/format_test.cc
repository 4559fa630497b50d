// Key encodings and key expressions.
#include <gtest/gtest.h>

#include <cstring>

#include "index/expression.h"
#include "index/index_api.h"
#include "index/mdx_format.h"
#include "index_test_util.h"

namespace dbe {
namespace {

using testing::MakeLayout;
using testing::MakeRecord;

// Writes each byte as two uppercase hex digits, so a key can be checked against the expected
// strings as text; the four-byte buffer holds the two digits and the terminator snprintf adds.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Each text must encode to exactly the twelve bytes listed, and "0", blanks and "-0.00" all expect
// the same bytes, so zero has one key whatever its sign or spelling; texts that are not numbers
// must make EncodeNumericText return false.
TEST(NumericKey, EncodesAsTheBdeWrote) {
  // Bytes as real writers stored them (the formats document's table); byte 1 by the BDE rule.
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"3", "350930000000000000000000"},       {"10", "360910000000000000000000"},
      {"100", "370910000000000000000000"},     {"102", "371110200000000000000000"},
      {"120", "370912000000000000000000"},     {"  1023495", "3B2110234950000000000000"},
      {"0", "340100000000000000000000"},       {"   ", "340100000000000000000000"},
      {"-16", "368916000000000000000000"},     {"12.50", "361112500000000000000000"},
      {"-0.25", "348925000000000000000000"},   {"0.05", "330950000000000000000000"},
      {"-0.00", "340100000000000000000000"},   {"1e3", "380910000000000000000000"},
  };
  for (const auto& c : cases) {
    uint8_t key[12];
    // ASSERT stops the test at the first failed encode, before the hex check reads a key that was
    // never written.
    ASSERT_TRUE(mdx::EncodeNumericText(c.text, key)) << c.text;
    EXPECT_EQ(Hex(key, 12), c.hex) << c.text;
  }
  uint8_t key[12];
  // Letters, a sign between digits, two signs, an exponent with no digits and a lone point must
  // all be refused.
  for (const char* bad : {"abc", "1-2", "--1", "1e", "."}) {
    EXPECT_FALSE(mdx::EncodeNumericText(bad, key)) << bad;
  }
}

TEST(NumericKey, ComparesByValueWhateverByteOne) {
  // Sorted values; keys of other writers (byte 1 = 0x41, 0x29, 0xFD) among our own.
  const char* sorted[] = {"-1000", "-16", "-15.5", "-0.25", "0", "0.001", "0.25",
                          "3",     "10",  "99.99", "100",   "102", "1023495"};
  std::vector<std::array<uint8_t, 12>> keys;
  for (const char* s : sorted) {
    std::array<uint8_t, 12> k;
    ASSERT_TRUE(mdx::EncodeNumericText(s, k.data()));
    keys.push_back(k);
  }
  // Positions 1, 8 and 10 of sorted are "-16", "10" and "100"; only byte 1 changes, so any effect
  // of that byte on the comparison would break the ordering checked below.
  keys[1][1] = 0xFD;  // BDE's -16
  keys[8][1] = 0x29;  // dBASE IV's 10
  keys[10][1] = 0x41; // DOS dBASE's 100
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      // The expected result comes from the positions in sorted, e.g. i = 0 ("-1000") against j =
      // 12 ("1023495") wants -1.
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(mdx::CompareNumeric(keys[i].data(), keys[j].data()), want)
          << sorted[i] << " vs " << sorted[j];
    }
  }
  // A key written without normalising (leading zero digit) still compares by value.
  uint8_t odd[12] = {0x37, 0x11, 0x01, 0x00};  // 0.0100 x 10^3 = 10
  EXPECT_EQ(mdx::CompareNumeric(odd, keys[8].data()), 0);
  // The sort prefix follows the values too (it sees sign, exponent and 15 digits).
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    EXPECT_LT(mdx::NumericOrderPrefix(keys[i].data()), mdx::NumericOrderPrefix(keys[i + 1].data()))
        << sorted[i];
  }
  EXPECT_EQ(mdx::NumericOrderPrefix(odd), mdx::NumericOrderPrefix(keys[8].data()));
  uint8_t a[12], b[12];
  ASSERT_TRUE(mdx::EncodeNumericText("-1234567890123456781", a));
  ASSERT_TRUE(mdx::EncodeNumericText("-1234567890123456780", b));
  // The two values differ only in the 19th digit, past the 15 digits the prefix holds, so they
  // tie, yet both must still sort below "-1000".
  EXPECT_EQ(mdx::NumericOrderPrefix(a), mdx::NumericOrderPrefix(b));  // beyond 15 digits: a tie
  EXPECT_LT(mdx::NumericOrderPrefix(b), mdx::NumericOrderPrefix(keys[0].data()));
  // keys[12] encodes "1023495", so decoding must give back that value.
  EXPECT_DOUBLE_EQ(mdx::DecodeNumber(keys[12].data()), 1023495);
}

// Each date text is turned into a Julian day number, encoded as an eight-byte double key and
// matched against the listed bytes.
TEST(DateKey, JulianDayAsDouble) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {{"19000101", "00000080D66C4241"},
               {"19870913", "0000000066AB4241"},
               {"20000101", "000000802CB44241"}};
  for (const auto& c : cases) {
    int64_t jdn;
    ASSERT_TRUE(mdx::ParseDate(c.text, &jdn));
    uint8_t key[8];
    mdx::EncodeDate(static_cast<double>(jdn), key);
    EXPECT_EQ(Hex(key, 8), c.hex) << c.text;
  }
  // jdn starts at 1 so the check below shows that ParseDate wrote 0 for an all-blank date rather
  // than leaving jdn alone.
  int64_t jdn = 1;
  EXPECT_TRUE(mdx::ParseDate("        ", &jdn));
  EXPECT_EQ(jdn, 0);
  // Refused: 30 February, seven digits, letters and month 13.
  for (const char* bad : {"20230230", "2023013", "abcdefgh", "20231301"}) {
    EXPECT_FALSE(mdx::ParseDate(bad, &jdn)) << bad;
  }
  int y, m, d;
  // Day 2447052 must come back as 13 September 1987, the date in the second case and in the
  // fixture's BORN field.
  mdx::JulianToDate(2447052, &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19870913);
}

// One record of five fields, covering types C, N, D and L; every case compiles its text against
// this layout and evaluates it on that record.
class ExpressionTest : public ::testing::Test {
 protected:
  ExpressionTest()
      : layout_(MakeLayout({{"NAME", 'C', 10, 0},
                            {"CITY", 'C', 8, 0},
                            {"AMOUNT", 'N', 8, 2},
                            {"BORN", 'D', 8, 0},
                            {"OK", 'L', 1, 0}})),
        record_(MakeRecord(layout_, {"Smith", "Oslo", "-12.50", "19870913", "T"})) {}

  // Works on a copy, so marking byte 0 as deleted never reaches record_ for later calls; a failed
  // compile is reported and returns an empty Value instead of calling Evaluate on a null
  // expression. recno defaults to 7, which the RECNO() cases rely on.
  expr::Value Eval(const std::string& text, uint32_t recno = 7, bool deleted = false) {
    std::unique_ptr<expr::Expression> e;
    Status s = expr::Expression::Compile(text, layout_, &e);
    EXPECT_TRUE(s.ok()) << text << ": " << s.ToString();
    expr::Value v;
    if (!e) return v;
    std::vector<uint8_t> rec = record_;
    if (deleted) rec[0] = '*';
    e->Evaluate(rec.data(), recno, &v);
    return v;
  }

  RecordLayout layout_;
  std::vector<uint8_t> record_;
};

// The compiled width is fixed before evaluation and a value may be shorter than it: TRIM, RTRIM
// and LTRIM keep the input width, and IIF takes the longer branch, "positive" with 8.
TEST_F(ExpressionTest, CharacterResultsAndWidths) {
  struct Case {
    const char* text;
    const char* value;
    uint32_t width;
  } cases[] = {
      {"NAME", "Smith     ", 10},
      {"name", "Smith     ", 10},
      {"UPPER(NAME)", "SMITH     ", 10},
      {"LOWER(CITY)", "oslo    ", 8},
      {"NAME + CITY", "Smith     Oslo    ", 18},
      {"NAME - CITY", "SmithOslo         ", 18},
      {"TRIM(NAME) + '!'", "Smith!", 11},
      {"RTRIM(NAME)", "Smith", 10},
      {"LTRIM('  ab')", "ab", 4},
      {"STR(AMOUNT)", "       -13", 10},
      {"STR(AMOUNT, 8, 2)", "  -12.50", 8},
      {"STR(AMOUNT, 4, 1)", "****", 4},
      {"STR(2.675, 6, 2)", "  2.68", 6},
      {"STR(RECNO(), 5)", "    7", 5},
      {"DTOS(BORN)", "19870913", 8},
      {"DTOC(BORN)", "09/13/87", 8},
      {"DTOS(BORN + 20)", "19871003", 8},
      {"SUBSTR(NAME, 2, 3)", "mit", 3},
      {"SUBSTR(NAME, 4)", "th     ", 7},
      {"LEFT(CITY, 2)", "Os", 2},
      {"RIGHT(NAME, 6)", "h     ", 6},
      {"IIF(AMOUNT < 0, 'neg', 'positive')", "neg", 8},
      {"[a]+\"b\"", "ab", 2},
  };
  for (const auto& c : cases) {
    std::unique_ptr<expr::Expression> e;
    ASSERT_TRUE(expr::Expression::Compile(c.text, layout_, &e).ok()) << c.text;
    EXPECT_EQ(e->type(), expr::Type::kCharacter) << c.text;
    EXPECT_EQ(e->width(), c.width) << c.text;
    // "NAME - CITY" moves NAME's trailing blanks to the end ("SmithOslo" plus 9 blanks),
    // "STR(AMOUNT, 4, 1)" overflows its width into stars, and "STR(2.675, 6, 2)" expects 2.68
    // although the double nearest 2.675 lies slightly below it.
    EXPECT_EQ(Eval(c.text).text, c.value) << c.text;
  }
}

TEST_F(ExpressionTest, NumbersDatesAndConditions) {
  EXPECT_DOUBLE_EQ(Eval("AMOUNT").number, -12.5);
  EXPECT_DOUBLE_EQ(Eval("AMOUNT * 2 + 1").number, -24);
  EXPECT_DOUBLE_EQ(Eval("-AMOUNT / 5").number, 2.5);
  EXPECT_DOUBLE_EQ(Eval("VAL('  42.5xyz')").number, 42.5);
  EXPECT_DOUBLE_EQ(Eval("RECNO()", 31).number, 31);
  EXPECT_DOUBLE_EQ(Eval("BORN - BORN").number, 0);
  EXPECT_EQ(Eval("BORN + 1").jdn, 2447053);
  struct Case {
    const char* text;
    bool want;
  } conditions[] = {
      {"AMOUNT < 0", true},
      {"AMOUNT >= -12.5 .AND. AMOUNT <= -12.5", true},
      {"NAME = 'Smi'", true},  // text compares with EXACT off
      {"NAME == 'Smi'", false},
      {"NAME == 'Smith'", true},
      {"NAME <> 'Jones'", true},
      {"NAME # 'Smith'", false},
      {"'mit' $ NAME", true},
      {".NOT. OK", false},
      {"!OK .OR. CITY > 'A'", true},
      {"DELETED()", false},
      {"DTOS(BORN) > '19870101' .and. .t.", true},
      {"IIF(OK, 1, 2) = 1", true},
  };
  for (const auto& c : conditions) {
    expr::Value v = Eval(c.text);
    EXPECT_EQ(v.type, expr::Type::kLogical) << c.text;
    EXPECT_EQ(v.logical, c.want) << c.text;
  }
  // Only byte 0 differs from the other calls, so DELETED() must read the deletion flag there.
  EXPECT_TRUE(Eval("DELETED()", 1, true).logical);
  // Numbers far beyond any date or text position count as the farthest one, without overflow.
  EXPECT_EQ(Eval("BORN - 99999999999999999999999").jdn, 0);
  EXPECT_EQ(Eval("BORN + 99999999999999999999999").jdn, 2447052 + 1000000000);
  // A start or count past every position gives empty text for SUBSTR and RIGHT and the whole field
  // for LEFT.
  EXPECT_EQ(Eval("SUBSTR(NAME, 22222222222222222220 * 3)").text, "");
  EXPECT_EQ(Eval("RIGHT(NAME, -22222222222222222220 * 3)").text, "");
  EXPECT_EQ(Eval("LEFT(NAME, 22222222222222222220 * 3)").text, "Smith     ");
}

// Each bad text must fail with InvalidArgument, give through pos the zero-based offset where
// compiling stopped (e.g. 7, the end of "NAME + "), and name that same offset as "position N" in
// the message.
TEST_F(ExpressionTest, ErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    size_t position;
  } cases[] = {
      {"NOSUCH", 0},         {"NAME + ", 7},          {"UPPER(AMOUNT)", 6},
      {"NAME + AMOUNT", 5},  {"SUBSTR(NAME, 20)", 13}, {"FOO(NAME)", 0},
      {"(NAME", 5},          {"'open", 0},            {"NAME CITY", 5},
      {"AMOUNT .AND. OK", 7}, {"STR(AMOUNT, NAME)", 12}, {"IIF(OK, NAME, 1)", 14},
      // Longer than an index can store (and nested far deeper than any stored one).
      {"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "((((((((((((((((((((((((((((((((((((((((((((((((((((((NAME", 220},
  };
  for (const auto& c : cases) {
    std::unique_ptr<expr::Expression> e;
    // 999 matches no expected position, so a Compile that leaves pos unwritten fails the check.
    size_t pos = 999;
    Status s = expr::Expression::Compile(c.text, layout_, &e, &pos);
    EXPECT_TRUE(s.IsInvalidArgument()) << c.text;
    EXPECT_EQ(pos, c.position) << c.text << ": " << s.message();
    EXPECT_NE(s.message().find("position " + std::to_string(c.position)), std::string::npos)
        << s.message();
  }
}

// The index makes UPPER(field) keys without the evaluator, eight bytes at a time: every byte
// value, at every place within the eight, must come out as the evaluator gives it.
TEST(CreateIndex, UpperKeysAsTheEvaluatorMakesThem) {
  // Each row fills the 19-byte field with consecutive byte values, wrapping at 256, and the start
  // steps by 19 (0, 19, 38, ...), so all 256 values appear and the same value falls at different
  // offsets within the eight-byte blocks.
  RecordLayout layout = MakeLayout({{"NAME", 'C', 19, 0}});
  testing::VectorRecords rows;
  for (int first = 0; first < 256; first += 19) {
    std::vector<uint8_t> rec(layout.record_length, ' ');
    // Byte 0 is the deletion flag, so the field begins at offset 1.
    for (int k = 0; k < 19; ++k) rec[1 + k] = static_cast<uint8_t>((first + k) % 256);
    rows.records.push_back(rec);
  }
  MemoryFileSystem fs;
  ASSERT_TRUE(
      CreateProductionIndex(&fs, "u.mdx", layout, "u", {{"U", "UPPER(NAME)", "", false, false}}, &rows)
          .ok());
  std::unique_ptr<TableIndex> index;
  ASSERT_TRUE(TableIndex::Open(&fs, "u.mdx", layout, false, &index).ok());
  std::unique_ptr<expr::Expression> upper;
  ASSERT_TRUE(expr::Expression::Compile("UPPER(NAME)", layout, &upper).ok());
  // Seek with the evaluator's key must land on that very record; a key built differently by the
  // index would miss or find another row.
  for (uint32_t r = 1; r <= rows.RecordCount(); ++r) {
    expr::Value v;
    upper->Evaluate(rows.records[r - 1].data(), r, &v);
    ASSERT_EQ(v.text.size(), 19u);
    uint32_t found = 0;
    Status s = index->Seek(index->FindTag("U"), v.text, &found);
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(found, r) << "record " << r;
  }
}

// 47 tags mixing keys, FOR conditions and the two flags must be created, reopened and verified
// against the rows; then each refused definition must fail with InvalidArgument, a message holding
// the given part, and no y.mdx on disk.
TEST(CreateIndex, FortySevenTagsAndRefusedDefinitions) {
  RecordLayout layout = MakeLayout({{"NAME", 'C', 10, 0}, {"NUM", 'N', 5, 0}});
  testing::VectorRecords rows;
  for (int i = 0; i < 30; ++i) {
    rows.records.push_back(MakeRecord(layout, {"n" + std::to_string(i % 7), std::to_string(i)}));
  }
  std::vector<TagSpec> tags;
  for (int i = 0; i < 47; ++i) {
    // Odd tags key on NUM and even ones on UPPER(NAME); every third tag has the FOR condition, and
    // the flags are set for multiples of 5 and of 7.
    tags.push_back({"T" + std::to_string(i), i % 2 ? "NUM" : "UPPER(NAME)", i % 3 ? "" : "NUM > 5",
                    i % 5 == 0, i % 7 == 0});
  }
  MemoryFileSystem fs;
  ASSERT_TRUE(CreateProductionIndex(&fs, "x.mdx", layout, "x", tags, &rows).ok());
  std::unique_ptr<TableIndex> index;
  ASSERT_TRUE(TableIndex::Open(&fs, "x.mdx", layout, false, &index).ok());
  EXPECT_EQ(IndexTagNames(index.get()).size(), 47u);
  EXPECT_TRUE(VerifyIndex(index.get(), &rows).ok());
  // Tag T46 is found as "t46", so tag names match without regard to case, as the "same name twice"
  // case (A and a) also requires.
  EXPECT_NE(index->FindTag("t46"), nullptr);

  struct Case {
    const char* what;
    std::vector<TagSpec> tags;
    const char* message;  // part of the error
  } cases[] = {
      {"48 tags", std::vector<TagSpec>(48, TagSpec{"A", "NAME", "", false, false}), "47"},
      {"same name twice", {{"A", "NAME", "", false, false}, {"a", "NUM", "", false, false}}, "twice"},
      {"long name", {{"ABCDEFGHIJK", "NAME", "", false, false}}, "1 to 10"},
      {"bad name", {{"A-B", "NAME", "", false, false}}, "character"},
      {"bad key", {{"A", "NAME +", "", false, false}}, "position 6"},
      {"logical key", {{"A", "NUM > 1", "", false, false}}, "logical"},
      {"bad FOR", {{"A", "NAME", "NUM >", false, false}}, "position 5"},
      {"FOR not logical", {{"A", "NAME", "NUM", false, false}}, "not logical"},
  };
  for (const auto& c : cases) {
    Status s = CreateProductionIndex(&fs, "y.mdx", layout, "y", c.tags, &rows);
    EXPECT_TRUE(s.IsInvalidArgument()) << c.what;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << c.what << ": " << s.message();
    EXPECT_FALSE(fs.FileExists("y.mdx")) << c.what;
  }
}

}  // namespace
}  // namespace dbe
