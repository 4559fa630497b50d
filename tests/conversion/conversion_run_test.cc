// The conversion run through the real form and engine, in a temporary data directory: the run's
// outcomes for templates and tables of each kind, the dictionary entry's cases, each failure
// path (nothing of FILEDBF changes, nothing is marked, no success), and the engine's failing file
// interface at every step of a whole run.
#include "kestrabon/conversion_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <cstring>
#include <fstream>
#include <memory>

#include "conversion_support.h"
#include "file.h"
#include "kestrabon/kestrabon1.h"
#include "sample_data.h"
#include "tests/ui/gui_test_support.h"

namespace {

using conversion_testing::Before;
using conversion_testing::DirectorySnapshot;
using conversion_testing::Exists;
using conversion_testing::ExpectConverted;
using conversion_testing::ExpectDictionaryMarked;
using conversion_testing::ExpectFileTableUnchanged;
using conversion_testing::FileBytes;
using conversion_testing::ReadTable;
using conversion_testing::RunUpdateTool;
using conversion_testing::StoredName;
using conversion_testing::TableContents;
using conversion_testing::TakeBefore;
using conversion_testing::ToolRun;
using conversion_testing::TrimRight;
using testing_support::TempDirectory;

QString Q(const char* text) {
  return QString::fromLatin1(text);
}

std::vector<QString> Counting(int n) {
  std::vector<QString> v;
  for (int i = 1; i <= n; ++i) v.push_back(QString::number(i));
  return v;
}

// ---------------------------------------------------------------------------------------------

struct RunCase {
  const char* name;
  uint32_t fileRecords;
  uint32_t templateRecords;
  bool templateIndexAndMemo;
  // The template's count set to 0 by another program that left its index with the old keys.
  bool templateEmptiedBesideItsIndex = false;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class ConversionRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ConversionRunTest, ConvertsCountsSwapsMarksAndAStartAfterwardsStopsAtActivation) {
  const RunCase& c = GetParam();
  TempDirectory dir;
  ASSERT_TRUE(sample_data::WriteTable("FILEDBF.DBF", sample_data::FileTable(c.fileRecords)).ok());
  sample_data::TableSpec templ = sample_data::TemplateTable(c.templateRecords);
  if (!c.templateIndexAndMemo) {
    templ.tags.clear();
    templ.fields.pop_back();  // the memo field
  }
  ASSERT_TRUE(sample_data::WriteTable("KESTRABON.DBF", templ).ok());
  if (c.templateEmptiedBesideItsIndex) {
    std::string bytes = FileBytes("KESTRABON.DBF");
    std::memset(bytes.data() + 4, 0, 4);
    std::ofstream("KESTRABON.DBF", std::ios::binary | std::ios::trunc) << bytes;
  }
  ASSERT_TRUE(sample_data::WriteTable("FILEDICT.DBF", sample_data::Dictionary()).ok());
  const Before before = TakeBefore();
  ASSERT_EQ(before.templ.records.size(), c.templateEmptiedBesideItsIndex ? 0 : c.templateRecords);

  const ToolRun run = RunUpdateTool();
  ASSERT_TRUE(run.pressed);
  EXPECT_EQ(run.boxes, std::vector<QString>{Q(kConvertedMessage)});
  EXPECT_EQ(run.exitStatus, 0);
  // One paint of the counter per record, in turn.
  EXPECT_EQ(run.paintedRecNo, Counting(static_cast<int>(c.fileRecords)));
  EXPECT_EQ(run.recNo, QString::number(c.fileRecords));
  EXPECT_EQ(run.barPosition, static_cast<int>(c.fileRecords));
  EXPECT_EQ(run.barMaximum, static_cast<int>(c.fileRecords));
  ExpectConverted(before);
  ExpectDictionaryMarked(before, 4);

  const ToolRun again = RunUpdateTool({}, /*pressStart=*/false);
  EXPECT_EQ(again.boxes, std::vector<QString>{Q(kNoTemplateMessage)});
  EXPECT_FALSE(again.pressed);
}

INSTANTIATE_TEST_SUITE_P(Tables, ConversionRunTest,
                         ::testing::Values(RunCase{"TemplateWithRecords", 200, 3, true},
                                           RunCase{"EmptyTemplate", 120, 0, true},
                                           RunCase{"EmptyFileTable", 0, 3, true},
                                           RunCase{"TemplateWithoutIndexOrMemo", 40, 2, false},
                                           RunCase{"EmptiedTemplateWithItsOldKeys", 60, 25, true,
                                                   true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A memo among the copied fields: its text is copied into the template's memo file, which then
// replaces FILEDBF.DBT, so every converted record's memo reference points into the right file.
TEST(MemoTest, CopiedMemosReadBackFromTheNewMemoFile) {
  TempDirectory dir;
  sample_data::TableSpec file = sample_data::FileTable(60);
  std::swap(file.fields[4], file.fields[8]);  // REMARK (memo) becomes field 5
  file.row = [](uint32_t i) {
    auto r = sample_data::FileTableRow(i);
    std::swap(r[4], r[8]);
    return r;
  };
  sample_data::TableSpec templ = sample_data::TemplateTable(3);
  std::swap(templ.fields[4], templ.fields[10]);  // COMMENT (memo) becomes field 5
  templ.tags.pop_back();                         // the date tag on ADDED
  const auto templRow = templ.row;
  templ.row = [templRow](uint32_t i) {
    auto r = templRow(i);
    std::swap(r[4], r[10]);
    return r;
  };
  ASSERT_TRUE(sample_data::WriteTable("FILEDBF.DBF", file).ok());
  ASSERT_TRUE(sample_data::WriteTable("KESTRABON.DBF", templ).ok());
  ASSERT_TRUE(sample_data::WriteTable("FILEDICT.DBF", sample_data::Dictionary()).ok());
  const Before before = TakeBefore();
  ASSERT_EQ(before.file.fieldTypes[4], 'M');
  ASSERT_EQ(before.templ.fieldTypes[4], 'M');

  const ToolRun run = RunUpdateTool();
  EXPECT_EQ(run.boxes, std::vector<QString>{Q(kConvertedMessage)});
  ExpectConverted(before);  // field 5 compared by its memo text
  size_t memos = 0;
  for (const auto& r : ReadTable("FILEDBF.DBF").records) memos += !r.values[4].empty();
  EXPECT_EQ(memos, 6u);
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> DictRow(const std::string& file, const std::string& field,
                                 const std::string& len) {
  return {file, field, "N", "0",        len, "1",   "Prompt " + field, "", "",
          "T",  "",    "",  "20190415", len, "Help"};
}

struct DictCase {
  const char* name;
  bool present;
  std::vector<std::vector<std::string>> rows;
  size_t entry;  // record that must be marked; 0: none
};

void PrintTo(const DictCase& c, std::ostream* os) {
  *os << c.name;
}

class DictionaryEntryTest : public ::testing::TestWithParam<DictCase> {};

TEST_P(DictionaryEntryTest, MarksOnlyTheRecordTheSeekFinds) {
  const DictCase& c = GetParam();
  TempDirectory dir;
  ASSERT_TRUE(sample_data::WriteTable("FILEDBF.DBF", sample_data::FileTable(5)).ok());
  ASSERT_TRUE(sample_data::WriteTable("KESTRABON.DBF", sample_data::TemplateTable(0)).ok());
  if (c.present) {
    sample_data::TableSpec dict = sample_data::Dictionary();
    dict.rows = c.rows;
    ASSERT_TRUE(sample_data::WriteTable("FILEDICT.DBF", dict).ok());
  }
  const Before before = TakeBefore();

  const ToolRun run = RunUpdateTool();
  EXPECT_EQ(run.boxes, std::vector<QString>{Q(kConvertedMessage)});
  ExpectConverted(before);
  if (!c.present) {
    EXPECT_FALSE(Exists("FILEDICT.DBF"));
    EXPECT_FALSE(Exists("FILEDICT.MDX"));
    return;
  }
  ExpectDictionaryMarked(before, c.entry);
  if (c.entry == 0) {
    EXPECT_EQ(FileBytes("FILEDICT.DBF"), before.bytes.at("FILEDICT.DBF"));
    EXPECT_EQ(FileBytes("FILEDICT.MDX"), before.bytes.at("FILEDICT.MDX"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dictionaries, DictionaryEntryTest,
    ::testing::Values(
        DictCase{"NoDictionary", false, {}, 0},
        DictCase{"EntryWith3",
                 true,
                 {DictRow("FILEDBF", "ITEM_NO", "6"), DictRow("FILEDBF", "DBF_START_FNUM", "3"),
                  DictRow("FILEDBF", "NAME", "20")},
                 2},
        DictCase{"EntryWith4",
                 true,
                 {DictRow("FILEDBF", "DBF_START_FNUM", "4"), DictRow("FILEDBF", "NAME", "20")},
                 1},
        DictCase{"NoEntry",
                 true,
                 {DictRow("FILEDBF", "ITEM_NO", "6"), DictRow("FILEDBF", "DBF_START_FNU", "3"),
                  DictRow("FILEDBF", "DBF_START_FNUMX", "3")},
                 0},
        // Physically first, last in the tag's order: the skip runs off the end.
        DictCase{"EntryLastInTagOrder",
                 true,
                 {DictRow("FILEDBF", "DBF_START_FNUM", "3"), DictRow("FILEDBF", "ADDED", "8"),
                  DictRow("FILEDBF", "CODE", "3"), DictRow("FILEDBF", "AMOUNT", "9")},
                 1},
        DictCase{"SeveralCandidates",
                 true,
                 {DictRow("FILEDBF", "NAME", "20"), DictRow("FILEDBF", "DBF_START_FNUM", "3"),
                  DictRow("ORDERS", "ZONE", "4"), DictRow("ORDERS", "DBF_START_FNUM", "3")},
                 2}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Failure paths: each shows its message, then the engine is shut down and the form closed;
// FILEDBF and the dictionary are unchanged and nothing reports success.

class FailurePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sample_data::MakeSampleDirectory(dir_.Path().toStdString(), 300).ok());
  }
  void TearDown() override { dbe::SetEngineFileSystemForTesting(nullptr); }
  TempDirectory dir_;
};

TEST_F(FailurePathTest, WriteFailureOnRecordKKeepsEveryFile) {
  // The template's records are written in runs; the first write that fails stops the run at
  // the record whose append met it.
  ASSERT_TRUE(sample_data::WriteTable("FILEDBF.DBF", sample_data::FileTable(20000)).ok());
  ASSERT_TRUE(sample_data::WriteTable("KESTRABON.DBF", sample_data::TemplateTable(0)).ok());
  const Before before = TakeBefore();
  dbe::FaultyFileSystem faulty(dbe::PosixFileSystem());
  dbe::SetEngineFileSystemForTesting(&faulty);
  const ToolRun run = RunUpdateTool(
      [&](TForm1&) { faulty.Arm(dbe::FaultyFileSystem::kWrite, 1, /*sticky=*/true); });
  faulty.Disarm();
  dbe::SetEngineFileSystemForTesting(nullptr);

  EXPECT_EQ(run.boxes, std::vector<QString>{Q(kWriteFailedMessage)});
  EXPECT_EQ(run.exitStatus, 0);
  const int k = run.recNo.toInt();
  EXPECT_GT(k, 1);
  EXPECT_EQ(run.paintedRecNo, Counting(k));
  ExpectFileTableUnchanged(before);
  const TableContents templ = ReadTable("KESTRABON.DBF");
  ASSERT_TRUE(templ.status.ok()) << templ.status.ToString();
  EXPECT_LE(templ.records.size(), static_cast<size_t>(k - 1));
  EXPECT_TRUE(sample_data::CheckIndex("KESTRABON.DBF").ok());
}

// Reads of FILEDBF.DBF fail from a given byte on, as a bad sector would make them.
class FailingReadsFileSystem : public dbe::FileSystem {
 public:
  uint64_t failFrom = UINT64_MAX;

  dbe::Status Open(const std::string& path, dbe::OpenMode mode,
                   std::unique_ptr<dbe::File>* file) override {
    std::unique_ptr<dbe::File> base;
    DBE_RETURN_IF_ERROR(dbe::PosixFileSystem()->Open(path, mode, &base));
    if (path.find("FILEDBF.DBF") == std::string::npos) {
      *file = std::move(base);
    } else {
      *file = std::make_unique<BadSectorFile>(std::move(base), &failFrom);
    }
    return dbe::Status::OK();
  }
  dbe::Status Remove(const std::string& p) override { return dbe::PosixFileSystem()->Remove(p); }
  dbe::Status Rename(const std::string& from, const std::string& to) override {
    return dbe::PosixFileSystem()->Rename(from, to);
  }
  dbe::Status SyncDir(const std::string& d) override { return dbe::PosixFileSystem()->SyncDir(d); }
  bool FileExists(const std::string& p) override { return dbe::PosixFileSystem()->FileExists(p); }

 private:
  class BadSectorFile : public dbe::File {
   public:
    BadSectorFile(std::unique_ptr<dbe::File> base, const uint64_t* failFrom)
        : base_(std::move(base)), failFrom_(failFrom) {}
    dbe::Status Read(uint64_t offset, size_t n, uint8_t* dst, size_t* got) override {
      if (offset + n > *failFrom_) return dbe::Status::IOError("bad sector");
      return base_->Read(offset, n, dst, got);
    }
    dbe::Status Write(uint64_t offset, const uint8_t* src, size_t n) override {
      return base_->Write(offset, src, n);
    }
    dbe::Status Sync() override { return base_->Sync(); }
    dbe::Status Truncate(uint64_t size) override { return base_->Truncate(size); }
    dbe::Status Size(uint64_t* size) override { return base_->Size(size); }
    dbe::Status Lock(uint64_t o, uint64_t l, bool x) override { return base_->Lock(o, l, x); }
    dbe::Status Unlock(uint64_t o, uint64_t l) override { return base_->Unlock(o, l); }

   private:
    std::unique_ptr<dbe::File> base_;
    const uint64_t* failFrom_;
  };
};

TEST_F(FailurePathTest, ReadFailureIsNotTheEndOfTheTable) {
  const Before before = TakeBefore();
  const uint64_t headerLength =
      static_cast<uint8_t>(before.bytes.at("FILEDBF.DBF")[8]) |
      static_cast<uint64_t>(static_cast<uint8_t>(before.bytes.at("FILEDBF.DBF")[9])) << 8;
  // From the first record (the move to the top fails) and from the middle (a skip fails).
  for (uint64_t failFrom : {headerLength, headerLength + 150 * 120}) {
    SCOPED_TRACE("reads fail from byte " + std::to_string(failFrom));
    FailingReadsFileSystem fs;
    dbe::SetEngineFileSystemForTesting(&fs);
    const ToolRun run = RunUpdateTool([&](TForm1&) { fs.failFrom = failFrom; });
    dbe::SetEngineFileSystemForTesting(nullptr);
    EXPECT_EQ(run.boxes, std::vector<QString>{Q(kReadFailedMessage)});
    EXPECT_EQ(run.exitStatus, 0);
    ExpectFileTableUnchanged(before);
  }
}

TEST_F(FailurePathTest, AValueThatDoesNotFitStopsTheRunNamingRecordAndField) {
  sample_data::TableSpec templ = sample_data::TemplateTable(0);
  templ.fields[2].length = 12;  // NAME: too short for some names of the file table
  ASSERT_TRUE(sample_data::WriteTable("KESTRABON.DBF", templ).ok());
  // The first name longer than 12 characters.
  uint32_t first = 1;
  while (TrimRight(sample_data::FileTableRow(first)[2]).size() <= 12) ++first;
  const Before before = TakeBefore();

  const ToolRun run = RunUpdateTool();
  EXPECT_EQ(run.boxes, std::vector<QString>{ValueDoesNotFitMessage(static_cast<int>(first), 3)});
  EXPECT_EQ(run.boxes[0].toStdString(),
            "Record " + std::to_string(first) +
                " of the FILEDBF file holds a value in field 3 that does not fit the KESTRABON "
                "file. FILEDBF is unchanged.");
  EXPECT_EQ(run.recNo, QString::number(first));
  ExpectFileTableUnchanged(before);
}

TEST_F(FailurePathTest, FewerThanFiveFieldsChangesNothing) {
  for (const bool shortTemplate : {true, false}) {
    SCOPED_TRACE(shortTemplate ? "template with four fields" : "file table with four fields");
    TempDirectory inner;
    sample_data::TableSpec file = sample_data::FileTable(10);
    sample_data::TableSpec templ = sample_data::TemplateTable(3);
    sample_data::TableSpec& cut = shortTemplate ? templ : file;
    cut.fields.resize(4);
    cut.tags = {{"ITEM_NO", "ITEM_NO"}};
    if (!shortTemplate) {
      file.row = [](uint32_t i) {
        auto r = sample_data::FileTableRow(i);
        r.resize(4);
        return r;
      };
    }
    ASSERT_TRUE(sample_data::WriteTable("FILEDBF.DBF", file).ok());
    ASSERT_TRUE(sample_data::WriteTable("KESTRABON.DBF", templ).ok());
    ASSERT_TRUE(sample_data::WriteTable("FILEDICT.DBF", sample_data::Dictionary()).ok());
    const Before before = TakeBefore();

    const ToolRun run = RunUpdateTool();
    EXPECT_EQ(run.boxes, std::vector<QString>{Q(kTooFewFieldsMessage)});
    EXPECT_TRUE(run.paintedRecNo.empty());
    ExpectFileTableUnchanged(before);
    // The template was not emptied either.
    EXPECT_EQ(FileBytes("KESTRABON.DBF"), before.bytes.at("KESTRABON.DBF"));
  }
}

TEST_F(FailurePathTest, ATableHeldByAnotherProgramIsNotReplaced) {
  const Before before = TakeBefore();
  // Another program opens FILEDBF.DBF through the engine and keeps it open.
  QProcess holder;
  holder.start(QStringLiteral(HOLD_TABLE_PATH), {QStringLiteral("FILEDBF.DBF")});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));

  const ToolRun run = RunUpdateTool();
  EXPECT_EQ(run.boxes, std::vector<QString>{Q(kNotReplacedMessage)});
  EXPECT_EQ(run.exitStatus, 0);
  ExpectFileTableUnchanged(before);
  // The converted records are in KESTRABON.DBF, as the message says.
  const TableContents converted = ReadTable("KESTRABON.DBF");
  ASSERT_TRUE(converted.status.ok());
  EXPECT_EQ(converted.records.size(), before.file.records.size());

  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(10000));
  // Once the other program has let go, a new run completes the upgrade.
  const ToolRun again = RunUpdateTool();
  EXPECT_EQ(again.boxes, std::vector<QString>{Q(kConvertedMessage)});
  ExpectConverted(before);
  ExpectDictionaryMarked(before, 4);
}

// ---------------------------------------------------------------------------------------------
// The engine's file interface fails its n-th write, sync, truncate, rename or removal, for
// n = 1, 2, 3 ... through a whole run. After each, the run completed; or FILEDBF is as it was and
// its index agrees with it; or (a failure after FILEDBF.DBF was replaced) the converted table is
// in place and the next start completes the upgrade. A new run always completes it.

TEST(FaultTest, EveryFailingFileOperationOfARunLeavesAWholeTable) {
  constexpr unsigned kOps = dbe::FaultyFileSystem::kWrite | dbe::FaultyFileSystem::kSync |
                            dbe::FaultyFileSystem::kTruncate | dbe::FaultyFileSystem::kRename |
                            dbe::FaultyFileSystem::kRemove;
  dbe::FaultyFileSystem faulty(dbe::PosixFileSystem());
  bool completed = false;
  int n = 1;
  std::map<QString, int> outcomes;
  for (; !completed && n < 2000; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    TempDirectory dir;
    ASSERT_TRUE(sample_data::MakeSampleDirectory(dir.Path().toStdString(), 40).ok());
    const Before before = TakeBefore();

    dbe::SetEngineFileSystemForTesting(&faulty);
    const ToolRun run = RunUpdateTool([&](TForm1&) { faulty.Arm(kOps, n); });
    completed = !faulty.fired();
    faulty.Disarm();
    dbe::SetEngineFileSystemForTesting(nullptr);
    ASSERT_EQ(run.boxes.size(), 1u);
    const QString outcome = run.boxes[0];
    ++outcomes[outcome];
    if (outcome == Q(kConvertedMessage)) {
      if (Exists("KESTRABON.SWAP")) {
        // Only the journal's removal failed: the next start finds the swap finished, marks the
        // entry again and removes the journal.
        const ToolRun again = RunUpdateTool({}, /*pressStart=*/false);
        EXPECT_EQ(again.boxes, std::vector<QString>{Q(kConvertedMessage)});
      }
      ExpectConverted(before);
      ExpectDictionaryMarked(before, 4);
      continue;
    }
    ASSERT_FALSE(completed);
    if (outcome == Q(kWriteFailedMessage) || outcome == Q(kNotReplacedMessage)) {
      ExpectFileTableUnchanged(before);
      // The template is left a table whose index agrees with it, so that a new run can use it.
      const dbe::Status templ = sample_data::CheckIndex("KESTRABON.DBF");
      EXPECT_TRUE(templ.ok()) << "KESTRABON: " << templ.ToString();
    } else {
      ASSERT_TRUE(outcome == Q(kIndexNotReplacedMessage) || outcome == Q(kNotCompletedMessage))
          << outcome.toStdString();
      const TableContents now = ReadTable("FILEDBF.DBF");
      ASSERT_TRUE(now.status.ok()) << now.status.ToString();
      EXPECT_EQ(now.fieldNames, before.templ.fieldNames);
      EXPECT_EQ(now.records.size(), before.file.records.size());
      EXPECT_EQ(FileBytes("FILEDICT.DBF"), before.bytes.at("FILEDICT.DBF"));
    }
    // The next start completes the upgrade: by a new run, or by completing the swap.
    const bool needsStart = Exists("KESTRABON.DBF");
    const ToolRun again = RunUpdateTool({}, needsStart);
    EXPECT_EQ(again.boxes, std::vector<QString>{Q(kConvertedMessage)});
    ExpectConverted(before);
    ExpectDictionaryMarked(before, 4);
  }
  EXPECT_TRUE(completed) << "still failing after " << n << " operations";
  for (const auto& [text, count] : outcomes) {
    std::printf("  %3d x %s\n", count, text.toLocal8Bit().constData());
  }
  // The failures reached every stage: the copy, the swap before and after the table's rename.
  EXPECT_TRUE(outcomes.count(Q(kWriteFailedMessage)));
  EXPECT_TRUE(outcomes.count(Q(kNotReplacedMessage)));
  EXPECT_TRUE(outcomes.count(Q(kIndexNotReplacedMessage)));
}

}  // namespace
