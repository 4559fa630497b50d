/*
 * Runs the update tool's form inside the test process and records what it shows, then reads tables
 * and files back and checks them. RunUpdateTool drives the run: it captures every box, records
 * paints of lblRecNo while "Start" is pressed, and uses a polling timer in place of the operator.
 * ReadTable, FileBytes, StoredName and DirectorySnapshot read the current directory's files.
 * TakeBefore saves a Before snapshot that the Expect functions later compare against. All paths
 * are relative to the current directory.
 */
#include "conversion_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <fstream>
#include <memory>
#include <sstream>

#include "file.h"
#include "kestrabon/kestrabon1.h"
#include "sample_data.h"
#include "table.h"
#include "ui/boxes.h"

void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace conversion_testing {

namespace {

// Answers every box with kOk and appends its text to the vector it was given, so a run never
// blocks on a dialog.
class RecordingBoxes : public ui::BoxPresenter {
 public:
  // texts_ is declared before scope_, so it is set before scope_ is built from *this.
  explicit RecordingBoxes(std::vector<QString>* texts) : texts_(texts), scope_(*this) {}
  ui::BoxAnswer Present(const ui::BoxRequest& request, QWidget*) override {
    texts_->push_back(request.text);
    return ui::BoxAnswer::kOk;
  }

 private:
  std::vector<QString>* texts_;
  ui::ScopedBoxPresenter scope_;
};

// Records lblRecNo's caption each time the label paints.
class PaintRecorder : public QObject {
 public:
  PaintRecorder(TLabel* label, std::vector<QString>* captions, const bool* recording)
      : label_(label), captions_(captions), recording_(recording) {}
  // Records only while *recording_ is set, so paints during start-up and shutdown are left out.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (*recording_ && watched == label_ && event->type() == QEvent::Paint) {
      captions_->push_back(label_->Caption());
    }
    // Returning false lets the label paint as usual; the filter only watches.
    return false;
  }

 private:
  TLabel* label_;
  std::vector<QString>* captions_;
  const bool* recording_;
};

}  // namespace

ToolRun RunUpdateTool(const std::function<void(TForm1&)>& beforeStart, bool pressStart) {
  ToolRun run;
  RecordingBoxes boxes(&run.boxes);
  TForm1 form;
  // The global Form1 points at the local form for the whole run and is reset to null at 95, before
  // the form is destroyed on return.
  Form1 = &form;
  bool recording = false;
  PaintRecorder recorder(form.lblRecNo, &run.paintedRecNo, &recording);
  form.lblRecNo->installEventFilter(&recorder);

  QTimer operatorHand;
  operatorHand.setInterval(1);
  // Polls every millisecond in place of the operator: it presses "Start" once, and only after
  // lblRecNo reads "0".
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    // Once the form asks to close, polling stops and "Start" is never pressed.
    if (form.CloseRequested()) return operatorHand.stop();
    if (!pressStart || form.lblRecNo->Caption() != QStringLiteral("0")) return;
    operatorHand.stop();
    if (beforeStart) beforeStart(form);
    run.pressed = true;
    // Recording covers only the paints delivered while click() runs.
    recording = true;
    form.btnStart->click();
    recording = false;
  });
  // A run that never ends fails the test instead of hanging it.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // The run then returns exitStatus 99.
  QObject::connect(&watchdog, &QTimer::timeout, [&] { QCoreApplication::exit(99); });
  watchdog.start(120000);

  operatorHand.start();
  form.ShowMainForm();
  run.exitStatus = QApplication::exec();
  run.recNo = form.lblRecNo->Caption();
  run.barPosition = form.ProgressBar1->Position();
  run.barMaximum = form.ProgressBar1->Max();
  // Removed before the hide, so the events that hiding sends never reach the recorder.
  form.lblRecNo->removeEventFilter(&recorder);
  form.hide();
  Form1 = nullptr;
  return run;
}

TableContents ReadTable(const std::string& path) {
  TableContents t;
  std::unique_ptr<dbe::Table> table;
  t.status = dbe::Table::Open(dbe::EngineFileSystem(), path, dbe::TableOptions(), &table);
  if (!t.status.ok()) return t;
  t.version = table->version();
  for (const dbe::FieldInfo& f : table->layout().fields) {
    t.fieldNames.push_back(f.name);
    t.fieldTypes.push_back(f.type);
  }
  // On an empty table Top leaves where off a record, so the loop never runs and records stays
  // empty.
  dbe::Position where = dbe::Position::kEnd;
  t.status = table->Top(&where);
  while (t.status.ok() && where == dbe::Position::kOnRecord) {
    Record r;
    r.deleted = table->Deleted();
    // The first failing read ends the loop, but the partly read record is still pushed at 122.
    for (size_t j = 0; j < t.fieldNames.size() && t.status.ok(); ++j) {
      std::string text;
      std::string_view bytes;
      t.status = table->FieldValueText(j, &text);
      if (t.status.ok()) t.status = table->FieldBytes(j, &bytes);
      r.values.push_back(text);
      r.bytes.emplace_back(bytes);
    }
    t.records.push_back(std::move(r));
    if (t.status.ok()) t.status = table->Skip(1, &where);
  }
  // Close is always called; its status is kept only when no earlier step failed.
  dbe::Status closed = table->Close();
  if (t.status.ok()) t.status = closed;
  return t;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

std::string StoredName(const std::string& path, bool isIndex) {
  const std::string bytes = FileBytes(path);
  const size_t offset = isIndex ? 4 : 8;
  const size_t size = isIndex ? 16 : 8;
  // A file shorter than the name's end yields an empty name, e.g. an index file of 19 bytes, since
  // 4 + 16 = 20.
  if (bytes.size() < offset + size) return std::string();
  std::string name = bytes.substr(offset, size);
  return name.substr(0, name.find('\0'));
}

std::map<std::string, std::string> DirectorySnapshot() {
  std::map<std::string, std::string> files;
  for (const char* name :
       {"FILEDBF.DBF", "FILEDBF.MDX", "FILEDBF.DBT", "KESTRABON.DBF", "KESTRABON.MDX",
        "KESTRABON.DBT", "FILEDICT.DBF", "FILEDICT.MDX", "KESTRABON.SWAP"}) {
    // Missing files get no entry, so a key's presence tells whether the file existed.
    if (Exists(name)) files[name] = FileBytes(name);
  }
  return files;
}

Before TakeBefore() {
  Before b;
  b.file = ReadTable("FILEDBF.DBF");
  b.templ = ReadTable("KESTRABON.DBF");
  // Without a dictionary, dict stays default with no records.
  if (Exists("FILEDICT.DBF")) b.dict = ReadTable("FILEDICT.DBF");
  b.bytes = DirectorySnapshot();
  return b;
}

void ExpectConverted(const Before& before) {
  const TableContents now = ReadTable("FILEDBF.DBF");
  ASSERT_TRUE(now.status.ok()) << now.status.ToString();
  EXPECT_EQ(now.fieldNames, before.templ.fieldNames);
  EXPECT_EQ(now.version, before.templ.version);
  ASSERT_EQ(now.records.size(), before.file.records.size());
  for (size_t i = 0; i < now.records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const auto& was = before.file.records[i];
    const auto& is = now.records[i];
    EXPECT_EQ(is.deleted, was.deleted);
    // Trailing blanks are ignored because the template's field widths differ: NAME holding "Anchor
    // bolt 1" is padded to 20 in the old table and to 30 in the new one.
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(TrimRight(is.values[j]), TrimRight(was.values[j]));
    // From field 6 on, the raw bytes must be blank; for a memo field that means no block number.
    for (size_t j = 5; j < is.bytes.size(); ++j) EXPECT_EQ(TrimRight(is.bytes[j]), "") << j + 1;
  }
  const dbe::Status index = sample_data::CheckIndex("FILEDBF.DBF");
  EXPECT_TRUE(index.ok()) << index.ToString();
  // The template's files decide whether an index and a memo file must exist after the swap.
  if (before.bytes.count("KESTRABON.MDX")) {
    EXPECT_EQ(StoredName("FILEDBF.MDX", true), "FILEDBF");
  } else {
    EXPECT_FALSE(Exists("FILEDBF.MDX")) << "stale index beside the converted table";
  }
  if (before.bytes.count("KESTRABON.DBT")) {
    EXPECT_EQ(StoredName("FILEDBF.DBT", false), "FILEDBF");
  } else {
    EXPECT_FALSE(Exists("FILEDBF.DBT")) << "old memo file beside the converted table";
  }
  for (const char* name : {"KESTRABON.DBF", "KESTRABON.MDX", "KESTRABON.DBT", "KESTRABON.SWAP"}) {
    EXPECT_FALSE(Exists(name)) << name;
  }
}

void ExpectFileTableUnchanged(const Before& before) {
  const auto now = DirectorySnapshot();
  for (const char* name :
       {"FILEDBF.DBF", "FILEDBF.MDX", "FILEDBF.DBT", "FILEDICT.DBF", "FILEDICT.MDX"}) {
    auto it = before.bytes.find(name);
    // Files absent before the run are skipped.
    if (it == before.bytes.end()) continue;
    ASSERT_TRUE(now.count(name)) << name << " is gone";
    EXPECT_TRUE(now.at(name) == it->second) << name << " changed";
  }
  EXPECT_TRUE(sample_data::CheckIndex("FILEDBF.DBF").ok());
  EXPECT_TRUE(Exists("KESTRABON.DBF"));
  // The template's index must exist exactly when it existed before.
  EXPECT_EQ(Exists("KESTRABON.MDX"), before.bytes.count("KESTRABON.MDX") == 1);
  EXPECT_FALSE(Exists("KESTRABON.SWAP"));
}

void ExpectDictionaryMarked(const Before& before, size_t entry) {
  const TableContents now = ReadTable("FILEDICT.DBF");
  ASSERT_TRUE(now.status.ok());
  ASSERT_EQ(now.records.size(), before.dict.records.size());
  for (size_t i = 0; i < now.records.size(); ++i) {
    for (size_t j = 0; j < now.records[i].values.size(); ++j) {
      // j is 0-based, so 4 and 13 are fields 5 and 14; with entry 0, i + 1 never matches and
      // nothing counts as marked.
      const bool marked = i + 1 == entry && (j == 4 || j == 13);
      EXPECT_EQ(now.records[i].values[j], marked ? "4" : before.dict.records[i].values[j])
          << "record " << i + 1 << " field " << j + 1;
    }
  }
  EXPECT_TRUE(sample_data::CheckIndex("FILEDICT.DBF").ok());
}

// Only spaces are trimmed.
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace conversion_testing
