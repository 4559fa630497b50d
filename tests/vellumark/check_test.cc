// The check tool's activation against the real engine in a temporary data directory: which box
// each kind of directory gives, that the engine is shut down where it was started (with the box
// before the shut-down), that no file of the directory remains open, and that the directory is
// byte for byte what it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "d4engine.h"
#include "sample_data.h"
#include "test_hooks.h"
#include "tests/ui/gui_test_support.h"
#include "tests/vellumark/dictionary_fixture.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "vellumark/vellumark1.h"

namespace fs = std::filesystem;

namespace {

// What the check did, in order: the engine's start-up, open and shut-down calls and the boxes.
std::vector<std::string> callLog;
C4ENGINE* startedEngine = nullptr;
// Calls made while a forwarded call runs come from the engine itself and are not logged.
int depth = 0;

// Forwards to the engine library's own definition of `name`, logging `call` first.
template <typename R, typename... Args>
R Forward(const char* name, const std::string& call, Args... args) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  if (depth == 0 && !call.empty()) callLog.push_back(call);
  ++depth;
  const R result = reinterpret_cast<R (*)(Args...)>(symbol)(args...);
  --depth;
  return result;
}

std::string OnEngine(C4ENGINE* e) { return e == startedEngine ? "" : " (another engine)"; }

}  // namespace

// The engine's lifecycle operations, interposed: each logs its call, with a null result or a
// handle other than the started engine's, and forwards it to the engine library.
extern "C" C4ENGINE* code4initP(void) {
  const bool outer = depth == 0;
  C4ENGINE* engine = Forward<C4ENGINE*>("code4initP", "");
  if (outer) {
    startedEngine = engine;
    callLog.push_back(engine ? "code4initP" : "code4initP null");
  }
  return engine;
}

extern "C" int code4close(C4ENGINE* engine) {
  return Forward<int>("code4close", "code4close" + OnEngine(engine), engine);
}

extern "C" int code4initUndo(C4ENGINE* engine) {
  return Forward<int>("code4initUndo", "code4initUndo" + OnEngine(engine), engine);
}

extern "C" C4TABLE* d4open(C4ENGINE* engine, const char* name) {
  const bool outer = depth == 0;
  C4TABLE* table = Forward<C4TABLE*>("d4open", "", engine, name);
  if (outer) {
    callLog.push_back(std::string("d4open ") + name + (table ? "" : " null") + OnEngine(engine));
  }
  return table;
}

namespace {

// The files of this process that lie inside `directory`.
std::vector<std::string> OpenFilesIn(const fs::path& directory) {
  std::vector<std::string> open;
  const std::string prefix = fs::canonical(directory).string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) open.push_back(target.filename().string());
  }
  return open;
}

// Logs each box with the files of the data directory open while it is shown; answers OK.
class LoggingBoxes : public ui::BoxPresenter {
 public:
  explicit LoggingBoxes(fs::path directory) : directory_(std::move(directory)), scope_(*this) {}
  ui::BoxAnswer Present(const ui::BoxRequest& request, QWidget*) override {
    std::string line = request.kind == ui::BoxKind::kMessage       ? "message: "
                       : request.kind == ui::BoxKind::kInformation ? "information: "
                                                                   : "exception: ";
    line += request.text.toStdString();
    for (const std::string& name : OpenFilesIn(directory_)) line += " [open " + name + "]";
    callLog.push_back(line);
    titles.push_back(request.title);
    return ui::BoxAnswer::kOk;
  }
  std::vector<QString> titles;

 private:
  fs::path directory_;
  ui::ScopedBoxPresenter scope_;
};

// Every entry below `directory` with its bytes (directories as "<dir>").
std::map<std::string, std::string> Snapshot(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = fs::relative(entry.path(), directory).string();
    if (entry.is_directory()) {
      files[name] = "<dir>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[name] = bytes.str();
    }
  }
  return files;
}

// Shows the form as the program block does and runs the message loop until the form closes.
// Returns the loop's exit status; 99 when the form did not close within ten seconds.
int RunProgram(TForm1& form) {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(10000);
  form.ShowMainForm();
  return QApplication::exec();
}

enum class FileTable { kFile, kDirectory, kNone };

struct Case {
  const char* name;
  FileTable fileTable;
  std::optional<vellumark_test::DictionarySpec> dictionary;  // none: no FILEDICT.DBF
  bool engineFails;
  std::vector<std::string> expected;  // the call log
};

const std::string kPresence = std::string("message: ") + kNoFileTableMessage;
const std::string kOpenFailed = std::string("message: ") + kDictionaryOpenMessage;
const std::string kStartFailed =
    "information: An error occured while trying to initialize CodeBase.";
const std::string kDictionaryOpen = " [open FILEDICT.DBF] [open FILEDICT.MDX]";

std::string NotUpdated(const char* value) {
  return std::string("message: The data dictionary HAS NOT been updated yet.  i: ") + value +
         kDictionaryOpen;
}

vellumark_test::DictionarySpec Entry(const char* field5) { return {field5, false, true}; }

std::vector<Case> Cases() {
  const std::vector<std::string> start = {"code4initP", "d4open FILEDICT.DBF"};
  const std::vector<std::string> shutDown = {"code4close", "code4initUndo"};
  auto run = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = start;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), shutDown.begin(), shutDown.end());
    return all;
  };
  const vellumark_test::DictionarySpec noEntry{std::nullopt, false, true};
  const vellumark_test::DictionarySpec noTag{"4", false, false};
  const vellumark_test::DictionarySpec notAnInteger{"abc", true, true};
  return {
      {"NoFileTable", FileTable::kNone, Entry("4"), false, {kPresence}},
      {"FileTableIsADirectory", FileTable::kDirectory, Entry("4"), false, {kPresence}},
      {"EngineCannotStart", FileTable::kFile, Entry("4"), true, {"code4initP null", kStartFailed}},
      {"NoDictionary", FileTable::kFile, std::nullopt, false,
       {"code4initP", "d4open FILEDICT.DBF null", kOpenFailed, "code4close", "code4initUndo"}},
      {"NoEntry", FileTable::kFile, noEntry, false, run({})},
      {"NoFieldNameTag", FileTable::kFile, noTag, false, run({})},
      {"Updated", FileTable::kFile, Entry("4"), false,
       run({std::string("message: ") + kUpdatedMessage + kDictionaryOpen})},
      {"Zero", FileTable::kFile, Entry("0"), false, run({NotUpdated("0")})},
      {"Three", FileTable::kFile, Entry("3"), false, run({NotUpdated("3")})},
      {"Fourteen", FileTable::kFile, Entry("14"), false, run({NotUpdated("14")})},
      {"MinusOne", FileTable::kFile, Entry("-1"), false, run({NotUpdated("-1")})},
      // f4int gives 0 for a field that holds no integer.
      {"NoIntegerInField5", FileTable::kFile, notAnInteger, false, run({NotUpdated("0")})},
  };
}

// What one run of the check tool in `path` did: the call log, the boxes' titles and the exit
// status; the form's state is checked on the way.
struct CheckRun {
  std::vector<std::string> log;
  std::vector<QString> titles;
  int status = -1;
};

CheckRun RunCheckIn(const fs::path& path, bool engineFails = false) {
  callLog.clear();
  startedEngine = nullptr;
  if (engineFails) dbe::FailNextEngineStartForTesting();
  CheckRun run;
  LoggingBoxes boxes(path);
  TForm1 form;
  run.status = RunProgram(form);
  EXPECT_TRUE(form.CloseRequested());
  // The window stays on screen until the program ends, with its notice unchanged.
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(QString::fromLatin1(kCheckNotice), form.Label1->Caption());
  run.log = callLog;
  run.titles = boxes.titles;
  return run;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CheckTest : public testing::TestWithParam<Case> {};

TEST_P(CheckTest, ReportsShutsDownWhereStartedAndChangesNothing) {
  const Case& c = GetParam();
  testing_support::TempDirectory dir;
  const fs::path path = dir.Path().toStdString();
  if (c.fileTable == FileTable::kFile) {
    ASSERT_EQ("", vellumark_test::MakeFileTable(path.string()));
  } else if (c.fileTable == FileTable::kDirectory) {
    fs::create_directory(path / "FILEDBF.DBF");
  }
  if (c.dictionary) {
    ASSERT_EQ("", vellumark_test::MakeDictionary(path.string(), *c.dictionary));
  }
  const auto before = Snapshot(path);

  const CheckRun run = RunCheckIn(path, c.engineFails);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(c.expected, run.log);
  for (const QString& title : run.titles) {
    EXPECT_EQ(c.engineFails ? QStringLiteral("Information") : ui::ApplicationTitle(), title);
  }
  EXPECT_EQ(std::vector<std::string>(), OpenFilesIn(path));
  EXPECT_TRUE(before == Snapshot(path)) << "the check changed the data directory";
}

INSTANTIATE_TEST_SUITE_P(Directories, CheckTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// The window as its description gives it: caption, outer size, centred, the notice in its own
// font at its place, and nothing that takes the keyboard focus.
TEST(CheckWindowTest, AsDescribed) {
  TForm1 form;
  form.OnActivate = nullptr;  // the window alone, without the check
  form.ShowMainForm();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.isActiveWindow(); }, 5000));
  QApplication::processEvents();

  EXPECT_EQ(QStringLiteral("Checking updated fields"), form.windowTitle());
  EXPECT_EQ(QSize(483, 156), form.frameGeometry().size());
  const QRect screen = form.screen()->availableGeometry();
  EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);

  EXPECT_EQ(QStringLiteral("Checking for the updated fields  - please wait."),
            form.Label1->Caption());
  EXPECT_EQ(QPoint(60, 38), form.Label1->pos());
  EXPECT_EQ(19, form.Label1->font().pixelSize());
  EXPECT_EQ(13, form.font().pixelSize());
  // The label sizes itself to its caption: the stored 383 x 22 within a few pixels.
  EXPECT_NEAR(383, form.Label1->width(), 4);
  EXPECT_NEAR(22, form.Label1->height(), 2);

  // The notice fits: no scroll bars.
  for (const QScrollBar* bar : form.findChildren<QScrollBar*>()) EXPECT_FALSE(bar->isVisible());
  for (const QWidget* w : form.findChildren<QWidget*>()) {
    EXPECT_EQ(Qt::NoFocus, w->focusPolicy()) << w->metaObject()->className() << " "
                                             << w->objectName().toStdString();
  }
  form.hide();
}

#ifdef CONVERSION_DRIVER_PATH
// The update tool's run (the conversion driver: Kestrabon's form and message loop, boxes answered
// with OK) marks the entry; the check then reports the mark where it reported 3 before.
TEST(CheckAfterConversionTest, ReportsTheMarkThatTheUpdateToolSet) {
  testing_support::TempDirectory dir;
  const fs::path path = dir.Path().toStdString();
  ASSERT_TRUE(sample_data::MakeSampleDirectory(path.string(), 20).ok());
  EXPECT_EQ(NotUpdated("3"), RunCheckIn(path).log.at(2));

  QProcess driver;
  driver.setWorkingDirectory(dir.Path());
  driver.start(QStringLiteral(CONVERSION_DRIVER_PATH), {});
  ASSERT_TRUE(driver.waitForFinished(60000));
  EXPECT_EQ(QProcess::NormalExit, driver.exitStatus());
  EXPECT_EQ(0, driver.exitCode());
  EXPECT_TRUE(driver.readAllStandardOutput().contains(
      "BOX The FILEDBF file has been converted properly.\n"));

  const auto before = Snapshot(path);
  const CheckRun run = RunCheckIn(path);
  EXPECT_EQ(0, run.status);
  ASSERT_EQ(5u, run.log.size());
  EXPECT_EQ(std::string("message: ") + kUpdatedMessage + kDictionaryOpen, run.log.at(2));
  EXPECT_TRUE(before == Snapshot(path)) << "the check changed the data directory";
}
#endif

}  // namespace
