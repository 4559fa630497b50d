#include "conversion_support.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <fstream>
#include <memory>
#include <sstream>

#include "file.h"
#include "kestrabon/kestrabon1.h"
#include "table.h"
#include "ui/boxes.h"

namespace conversion_testing {

namespace {

class RecordingBoxes : public ui::BoxPresenter {
 public:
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
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (*recording_ && watched == label_ && event->type() == QEvent::Paint) {
      captions_->push_back(label_->Caption());
    }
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
  Form1 = &form;
  bool recording = false;
  PaintRecorder recorder(form.lblRecNo, &run.paintedRecNo, &recording);
  form.lblRecNo->installEventFilter(&recorder);

  QTimer operatorHand;
  operatorHand.setInterval(1);
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    if (form.CloseRequested()) return operatorHand.stop();
    if (!pressStart || form.lblRecNo->Caption() != QStringLiteral("0")) return;
    operatorHand.stop();
    if (beforeStart) beforeStart(form);
    run.pressed = true;
    recording = true;
    form.btnStart->click();
    recording = false;
  });
  // A run that never ends fails the test instead of hanging it.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] { QCoreApplication::exit(99); });
  watchdog.start(120000);

  operatorHand.start();
  form.ShowMainForm();
  run.exitStatus = QApplication::exec();
  run.recNo = form.lblRecNo->Caption();
  run.barPosition = form.ProgressBar1->Position();
  run.barMaximum = form.ProgressBar1->Max();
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
  dbe::Position where = dbe::Position::kEnd;
  t.status = table->Top(&where);
  while (t.status.ok() && where == dbe::Position::kOnRecord) {
    Record r;
    r.deleted = table->Deleted();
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

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

std::string StoredName(const std::string& path, bool isIndex) {
  const std::string bytes = FileBytes(path);
  const size_t offset = isIndex ? 4 : 8;
  const size_t size = isIndex ? 16 : 8;
  if (bytes.size() < offset + size) return std::string();
  std::string name = bytes.substr(offset, size);
  return name.substr(0, name.find('\0'));
}

std::map<std::string, std::string> DirectorySnapshot() {
  std::map<std::string, std::string> files;
  for (const char* name : {"FILEDBF.DBF", "FILEDBF.MDX", "FILEDBF.DBT", "KESTRABON.DBF",
                           "KESTRABON.MDX", "KESTRABON.DBT", "FILEDICT.DBF", "FILEDICT.MDX",
                           "KESTRABON.SWAP"}) {
    if (Exists(name)) files[name] = FileBytes(name);
  }
  return files;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace conversion_testing
