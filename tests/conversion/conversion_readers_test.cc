// After a run, independent readers agree with our engine on the converted files: python3-dbfread
// reads FILEDBF.DBF with the values our engine reads (fields 1 to 5 the old values, the later
// fields blank, deleted records apart), and Perl's XBase::Index walks every tag of FILEDBF.MDX in
// the order our engine gives.
#include <gtest/gtest.h>

#include <QProcess>

#include "conversion_support.h"
#include "d4engine.h"
#include "kestrabon/conversion_run.h"
#include "sample_data.h"
#include "tests/ui/gui_test_support.h"

namespace {

using conversion_testing::TrimRight;

// Prints each record as "A|v1|v2|..." (A active, D deleted), values normalised: blank/None as
// "", logicals T/F, dates YYYYMMDD, numbers with the field's decimals.
constexpr char kDbfreadScript[] = R"PY(
import sys
from dbfread import DBF
table = DBF(sys.argv[1], char_decode_errors='strict')
decimals = [f.decimal_count for f in table.fields]
def show(v, dec):
    if v is None: return ''
    if isinstance(v, bool): return 'T' if v else 'F'
    if hasattr(v, 'strftime'): return v.strftime('%Y%m%d')
    if isinstance(v, float): return '%.*f' % (dec, v)
    if isinstance(v, int): return str(v) if dec == 0 else '%.*f' % (dec, v)
    return v.rstrip(' ')
for mark, records in (('A', table), ('D', table.deleted)):
    for r in records:
        print('|'.join([mark] + [show(v, d) for v, d in zip(r.values(), decimals)]))
)PY";

constexpr char kXbaseScript[] = R"PL(
use XBase::Index;
my $index = XBase::Index->new($ARGV[0], 'tag' => $ARGV[1]) or die XBase::Index->errstr;
$index->prepare_select;
while (my ($key, $recno) = $index->fetch) { print "$recno\n"; }
)PL";

QStringList RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Our engine's order of a tag: record numbers from the top through the last record.
QStringList EngineOrder(const char* tag) {
  QStringList order;
  C4ENGINE* engine = code4initP();
  C4TABLE* table = d4open(engine, "FILEDBF.DBF");
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(d4tagSelectP(table, d4tag(table, tag)), 0);
  for (int r = d4top(table); r == 0; r = d4skip(table, 1)) order << QString::number(d4recNo(table));
  code4initUndo(engine);
  return order;
}

TEST(ReadersTest, DbfreadAndXbaseReadTheConvertedFilesAsOurEngineDoes) {
  testing_support::TempDirectory dir;
  ASSERT_TRUE(sample_data::MakeSampleDirectory(dir.Path().toStdString(), 500).ok());
  const conversion_testing::Before before = conversion_testing::TakeBefore();
  const auto run = conversion_testing::RunUpdateTool();
  ASSERT_EQ(run.boxes, std::vector<QString>{QString::fromLatin1(kConvertedMessage)});

  // What dbfread must read: the old fields 1 to 5, the rest blank; active records, then deleted.
  QStringList expected;
  for (const char mark : {'A', 'D'}) {
    for (const auto& r : before.file.records) {
      if (r.deleted != (mark == 'D')) continue;
      QStringList line{QString(QLatin1Char(mark))};
      for (size_t j = 0; j < before.templ.fieldNames.size(); ++j) {
        line << (j < 5 ? QString::fromStdString(TrimRight(r.values[j])) : QString());
      }
      expected << line.join(QLatin1Char('|'));
    }
  }
  const QStringList read = RunTool(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"), QString::fromLatin1(kDbfreadScript), QStringLiteral("FILEDBF.DBF")});
  EXPECT_EQ(read.size(), expected.size());
  for (qsizetype i = 0; i < std::min(read.size(), expected.size()); ++i) {
    ASSERT_EQ(read[i].toStdString(), expected[i].toStdString()) << "line " << i + 1;
  }

  for (const char* tag : {"ITEM_NO", "NAME", "ADDED"}) {
    SCOPED_TRACE(tag);
    const QStringList ours = EngineOrder(tag);
    EXPECT_EQ(ours.size(), static_cast<qsizetype>(before.file.records.size()));
    const QStringList theirs =
        RunTool(QStringLiteral("perl"), {QStringLiteral("-e"), QString::fromLatin1(kXbaseScript),
                                         QStringLiteral("FILEDBF.MDX"), QString::fromLatin1(tag)});
    EXPECT_EQ(theirs, ours);
  }
}

}  // namespace
