// conversion_bench: the update tool's conversion run on a large sample data directory.
//
//   conversion_bench [RECORDS] [--xvfb]
//
// Makes a sample data directory (make_sample_dir's tables) of RECORDS records (default
// 1,000,000) and runs each phase in a fresh process of its own, so that each reports its own
// peak memory:
//   whole    the real form (offscreen): activation, then "Start" through the button; timed from
//            the press to the success box, per record
//   bare     the same copy through the flat engine operations alone, without any display (also
//            into a template without a production index)
//   display  the run's display alone on the real form: caption, bar position, paint, per record
// With --xvfb the whole run is also timed on a private Xvfb display (xcb platform).
// A phase process is `conversion_bench --phase NAME DIR RECORDS`.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "d4engine.h"
#include "kestrabon/kestrabon1.h"
#include "sample_data.h"
#include "ui/boxes.h"

namespace {

// Peak resident memory of this process image (VmHWM): unlike ru_maxrss it starts afresh at exec,
// so a phase does not inherit the parent's size from before the exec.
long PeakKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  }
  std::fclose(status);
  return kib;
}

void CopyDirectory(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy_file(entry.path(), fs::path(to) / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
}

class OkBoxes : public ui::BoxPresenter {
 public:
  ui::BoxAnswer Present(const ui::BoxRequest& request, QWidget*) override {
    last = request.text;
    return ui::BoxAnswer::kOk;
  }
  QString last;
};

// The whole run through the real form. Prints seconds and peak memory.
int WholeRun(int argc, char** argv) {
  QApplication app(argc, argv);
  OkBoxes boxes;
  ui::ScopedBoxPresenter presenter(boxes);
  TForm1 form;
  Form1 = &form;
  double seconds = -1;
  QTimer hand;
  hand.setInterval(1);
  QObject::connect(&hand, &QTimer::timeout, [&] {
    if (form.CloseRequested()) return hand.stop();
    if (form.lblRecNo->Caption() != QStringLiteral("0")) return;
    hand.stop();
    QElapsedTimer clock;
    clock.start();
    form.btnStart->click();
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  });
  hand.start();
  form.ShowMainForm();
  QApplication::exec();
  if (boxes.last != QStringLiteral("The FILEDBF file has been converted properly.")) {
    std::fprintf(stderr, "whole run ended with: %s\n", boxes.last.toLocal8Bit().constData());
    return 1;
  }
  std::printf("%.6f %ld\n", seconds, PeakKiB());
  return 0;
}

// The copy alone, through the flat operations in the run's order.
int BareCopy() {
  QElapsedTimer clock;
  clock.start();
  C4ENGINE* engine = code4initP();
  C4TABLE* file = d4open(engine, "FILEDBF.DBF");
  C4TABLE* templ = d4open(engine, "KESTRABON.DBF");
  if (file == nullptr || templ == nullptr) return 1;
  code4optStart(engine);
  d4optimizeWrite(templ, -1);
  if (d4recCountDo(templ) > 0) {
    d4zap(templ, 1, d4recCountDo(templ));
    d4pack(templ);
  }
  for (int r = d4top(file); r == 0; r = d4skip(file, 1)) {
    d4appendStart(templ, 0);
    d4blank(templ);
    for (int j = 1; j <= 5; ++j) {
      if (f4assignField(d4fieldJ(templ, j), d4fieldJ(file, j)) != 0) return 1;
    }
    if (d4deleted(file) == 1) d4delete(templ);
    if (d4append(templ) != 0) return 1;
  }
  if (d4close(templ) != 0) return 1;
  d4close(file);
  code4initUndo(engine);
  std::printf("%.6f %ld\n", static_cast<double>(clock.nsecsElapsed()) / 1e9, PeakKiB());
  return 0;
}

// The run's display alone: what each pass of the copy shows, on the real form after its
// activation.
int DisplayOnly(int argc, char** argv, int records) {
  QApplication app(argc, argv);
  OkBoxes boxes;
  ui::ScopedBoxPresenter presenter(boxes);
  TForm1 form;
  Form1 = &form;
  double seconds = -1;
  QTimer hand;
  hand.setInterval(1);
  QObject::connect(&hand, &QTimer::timeout, [&] {
    if (form.lblRecNo->Caption() != QStringLiteral("0")) return;
    hand.stop();
    form.ProgressBar1->SetMax(records);
    QElapsedTimer clock;
    clock.start();
    for (int counter = 1; counter <= records; ++counter) {
      form.lblRecNo->SetCaption(QString::number(counter));
      form.ProgressBar1->SetPosition(counter);
      form.PaintPendingNow();
    }
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    form.Close();
  });
  hand.start();
  form.ShowMainForm();
  QApplication::exec();
  std::printf("%.6f %ld\n", seconds, PeakKiB());
  form.hide();
  return 0;
}

struct Result {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

Result RunPhase(const char* self, const char* phase, const QString& dir, int records,
                const QStringList& env = {}) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section('=', 1));
  p.setProcessEnvironment(e);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setWorkingDirectory(dir);
  p.start(QString::fromLocal8Bit(self),
          {QStringLiteral("--phase"), QString::fromLatin1(phase), dir, QString::number(records)});
  Result r;
  if (!p.waitForFinished(-1) || p.exitCode() != 0) return r;
  const QStringList out = QString::fromLatin1(p.readAllStandardOutput()).split(' ');
  if (out.size() != 2) return r;
  r.ok = true;
  r.seconds = out[0].toDouble();
  r.peakKiB = out[1].trimmed().toLong();
  return r;
}

void Report(const char* what, const Result& r, int records) {
  if (!r.ok) {
    std::printf("%-34s failed\n", what);
    return;
  }
  std::printf("%-34s %8.3f s  %7.2f us/record  %9.0f records/s  peak %ld KiB\n", what, r.seconds,
              r.seconds * 1e6 / records, records / r.seconds, r.peakKiB);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc == 5 && std::strcmp(argv[1], "--phase") == 0) {
    if (chdir(argv[3]) != 0) return 1;
    const int records = std::atoi(argv[4]);
    int qtArgc = 1;
    if (std::strcmp(argv[2], "whole") == 0) return WholeRun(qtArgc, argv);
    if (std::strcmp(argv[2], "bare") == 0) return BareCopy();
    if (std::strcmp(argv[2], "display") == 0) return DisplayOnly(qtArgc, argv, records);
    return 1;
  }
  int records = 1000000;
  bool xvfb = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--xvfb") == 0) {
      xvfb = true;
    } else {
      records = std::atoi(argv[i]);
    }
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir work;
  const QString master = work.filePath(QStringLiteral("master"));
  QDir().mkpath(master);
  QElapsedTimer clock;
  clock.start();
  const dbe::Status made =
      sample_data::MakeSampleDirectory(master.toStdString(), static_cast<uint32_t>(records));
  if (!made.ok()) {
    std::fprintf(stderr, "sample directory: %s\n", made.ToString().c_str());
    return 1;
  }
  std::printf("%d records; sample directory made in %.1f s\n", records,
              static_cast<double>(clock.nsecsElapsed()) / 1e9);

  auto fresh = [&](const char* name) {
    const QString dir = work.filePath(QString::fromLatin1(name));
    CopyDirectory(master.toStdString(), dir.toStdString());
    return dir;
  };
  Report("whole run, real form (offscreen)", RunPhase(argv[0], "whole", fresh("whole"), records),
         records);
  Report("bare copy, flat operations", RunPhase(argv[0], "bare", fresh("bare"), records), records);
  {
    // The same copy into a template without a production index: the engine's share apart from
    // keeping the template's three tags up to date.
    const QString dir = fresh("bare-noindex");
    sample_data::TableSpec templ = sample_data::TemplateTable(3);
    templ.tags.clear();
    QFile::remove(dir + QStringLiteral("/KESTRABON.MDX"));
    if (!sample_data::WriteTable((dir + QStringLiteral("/KESTRABON.DBF")).toStdString(), templ)
             .ok()) {
      return 1;
    }
    Report("bare copy, template without index", RunPhase(argv[0], "bare", dir, records), records);
  }
  Report("display alone (offscreen)", RunPhase(argv[0], "display", fresh("display"), records),
         records);

  if (xvfb) {
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1280x1024x24")});
    if (!server.waitForReadyRead(10000)) return 1;
    const QString display = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
    const QStringList env{QStringLiteral("DISPLAY=") + display,
                          QStringLiteral("QT_QPA_PLATFORM=xcb")};
    Report("whole run, real form (Xvfb)", RunPhase(argv[0], "whole", fresh("xvfb"), records, env),
           records);
    Report("display alone (Xvfb)", RunPhase(argv[0], "display", fresh("xvfb2"), records, env),
           records);
    server.terminate();
    server.waitForFinished(5000);
  }
  return 0;
}
