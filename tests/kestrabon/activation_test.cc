// The update tool's activation against the real engine in a temporary data directory: each
// failure it tests, the engine that cannot start, success, and that it runs once per run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <climits>

#include "kestrabon/kestrabon1.h"
#include "sample_data.h"
#include "test_hooks.h"
#include "tests/kestrabon/dbf_fixture.h"
#include "tests/kestrabon/engine_recorder.h"
#include "tests/ui/gui_test_support.h"
#include "ui/application.h"

namespace {

using testing_support::EngineRecorder;
using testing_support::FakeBoxes;
using testing_support::TempDirectory;
using testing_support::WriteSmallTable;
using Calls = std::vector<std::string>;

// The engine's start-up calls in recorded order. Every run that starts the engine begins with
// them.
const Calls kStart = {"code4initP",         "code4errOpen 0",         "code4safety 0",
                      "code4singleOpen 0",  "code4unlockAutoSetCB 2", "code4lockDelay 0",
                      "code4lockAttempts 1"};

// Concatenates the call lists in the order given.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A data directory, the form, its boxes and the engine calls of one run.
struct DataRun {
  // Members are built in this order and destroyed in reverse, so the recorder and the boxes exist
  // before the form and outlive it.
  TempDirectory dir;
  EngineRecorder engine;
  FakeBoxes boxes;
  TForm1 form;
  int activations = 0;

  DataRun() {
    // The form's own handler is kept and called after the count, so activation behaves as it does
    // in the program.
    TForm::Handler handler = form.OnActivate;
    form.OnActivate = [this, handler](QObject* sender) {
      ++activations;
      handler(sender);
    };
  }
  ~DataRun() { form.hide(); }

  // Shows the window as the program does and waits until activation has run.
  void Activate() {
    form.ShowMainForm();
    // Activation runs after the window shows, so the test waits for the first one.
    EXPECT_TRUE(QTest::qWaitFor([this] { return activations == 1; }));
  }

  void Table(const char* name, int records) {
    ASSERT_TRUE(WriteSmallTable(dir.FilePath(QLatin1String(name)), records));
  }
  // Writes text that is no table under the name, so the engine's open of it fails.
  void Junk(const char* name) {
    QFile f(dir.FilePath(QLatin1String(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a dBASE table");
  }
  // Makes the name exist as a directory, not a file.
  void Directory(const char* name) { ASSERT_TRUE(QDir(dir.Path()).mkdir(QLatin1String(name))); }

  // In order: file name, record count, current record.
  QStringList Labels() const {
    return {form.lblFileName->Caption(), form.lblRecNum->Caption(), form.lblRecNo->Caption()};
  }
  QString FullPath() const {
    // The label shows the canonical path, so the temporary directory is resolved the same way.
    return QFileInfo(dir.Path()).canonicalFilePath() + QStringLiteral("/FILEDBF.DBF");
  }
};

// The labels' captions before activation fills them.
const QStringList kDesignCaptions = {QStringLiteral("lblFileName"), QStringLiteral("rec num"),
                                     QStringLiteral("rec no")};

TEST(ActivationTest, EachTestedFailureShowsItsMessageShutsDownAndCloses) {
  enum Setup { kNothing, kFileDir, kOnlyFile, kTemplateDir, kFileJunk, kTemplateJunk };
  const struct Case {
    const char* name;
    Setup setup;
    const char* message;
    bool started;  // the engine was started, so it must be shut down after the message
    // The open and count calls between start-up and shutdown.
    Calls opens;
    // The labels were filled before the failing box appeared.
    bool labelsFilled;
  } cases[] = {
      {"no table at all", kNothing, kNoFileTableMessage, false, {}, false},
      {"FILEDBF.DBF is a directory", kFileDir, kNoFileTableMessage, false, {}, false},
      {"no template", kOnlyFile, kNoTemplateMessage, false, {}, false},
      {"KESTRABON.DBF is a directory", kTemplateDir, kNoTemplateMessage, false, {}, false},
      {"FILEDBF.DBF cannot be opened",
       kFileJunk,
       kFileTableOpenMessage,
       true,
       {"d4open FILEDBF.DBF"},
       false},
      {"KESTRABON.DBF cannot be opened",
       kTemplateJunk,
       kTemplateOpenMessage,
       true,
       {"d4open FILEDBF.DBF", "d4recCountDo", "d4recCountDo", "d4open KESTRABON.DBF"},
       true},
  };
  // Each case gets its own directory, form and recorder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataRun run;
    switch (c.setup) {
      case kNothing:
        break;
      case kFileDir:
        run.Directory("FILEDBF.DBF");
        run.Table("KESTRABON.DBF", 0);
        break;
      case kOnlyFile:
        run.Table("FILEDBF.DBF", 2);
        break;
      case kTemplateDir:
        run.Table("FILEDBF.DBF", 2);
        run.Directory("KESTRABON.DBF");
        break;
      case kFileJunk:
        run.Junk("FILEDBF.DBF");
        run.Table("KESTRABON.DBF", 0);
        break;
      case kTemplateJunk:
        run.Table("FILEDBF.DBF", 2);
        run.Junk("KESTRABON.DBF");
        break;
    }
    // While the box is open: nothing shut down, the form not closed, the labels as they stand.
    QStringList labelsBehindBox;
    size_t callsBeforeAnswer = 0;
    run.boxes.Expect(ui::BoxKind::kMessage, QString::fromLatin1(c.message), ui::BoxAnswer::kOk,
                     [&] {
                       EXPECT_FALSE(run.form.CloseRequested());
                       labelsBehindBox = run.Labels();
                       callsBeforeAnswer = run.engine.Calls().size();
                     });
    bool closedBeforeShutDown = false;
    // Flags a shutdown that happens after the form was asked to close.
    run.engine.onCall = [&](const std::string& call) {
      if (call == "code4close" && run.form.CloseRequested()) closedBeforeShutDown = true;
    };
    run.Activate();

    ASSERT_EQ(run.boxes.Shown().size(), 1u);
    EXPECT_EQ(run.boxes.Shown()[0].title, ui::ApplicationTitle());
    // When the engine started, the list is start-up, opens, then code4close and code4initUndo;
    // otherwise there is no call at all.
    const Calls expected =
        c.started ? Join({kStart, c.opens, {"code4close", "code4initUndo"}}) : Calls{};
    EXPECT_EQ(run.engine.Calls(), expected);
    // Both shutdown calls come after the answer. For a junk FILEDBF.DBF, 7 + 1 + 2 = 10 calls are
    // expected, and 8 are recorded while the box is open.
    EXPECT_EQ(callsBeforeAnswer, c.started ? expected.size() - 2 : 0u);
    EXPECT_FALSE(closedBeforeShutDown);
    EXPECT_TRUE(run.form.CloseRequested());
    if (c.labelsFilled) {
      EXPECT_EQ(labelsBehindBox,
                (QStringList{run.FullPath(), QStringLiteral("2"), QStringLiteral("0")}));
      // The bar's maximum is the record count once the labels are filled, and 100 otherwise.
      EXPECT_EQ(run.form.ProgressBar1->Max(), 2);
    } else {
      EXPECT_EQ(labelsBehindBox, kDesignCaptions);
      EXPECT_EQ(run.form.ProgressBar1->Max(), 100);
    }
  }
}

TEST(ActivationTest, AnEngineThatCannotStartIsReportedInTheInformationBox) {
  DataRun run;
  run.Table("FILEDBF.DBF", 3);
  run.Table("KESTRABON.DBF", 0);
  run.boxes.Expect(ui::BoxKind::kInformation,
                   QStringLiteral("An error occured while trying to initialize CodeBase."));
  // Makes the next engine start fail. Only code4initP is recorded, and no shutdown follows.
  dbe::FailNextEngineStartForTesting();
  run.Activate();
  EXPECT_EQ(run.boxes.Shown().at(0).title, QStringLiteral("Information"));
  EXPECT_EQ(run.engine.Calls(), Calls{"code4initP"});
  EXPECT_TRUE(run.form.CloseRequested());
  EXPECT_EQ(run.Labels(), kDesignCaptions);
}

TEST(ActivationTest, SuccessFillsTheWindowShowsNothingAndRunsOnce) {
  // Covers an empty table as well as one with records.
  for (int records : {0, 3}) {
    SCOPED_TRACE(records);
    DataRun run;
    run.Table("FILEDBF.DBF", records);
    run.Table("KESTRABON.DBF", 2);  // a template that holds records is accepted
    run.Activate();
    EXPECT_TRUE(run.boxes.Shown().empty());
    EXPECT_EQ(run.Labels(),
              (QStringList{run.FullPath(), QString::number(records), QStringLiteral("0")}));
    // The bar's maximum is the record count, even at 0.
    EXPECT_EQ(run.form.ProgressBar1->Max(), records);
    EXPECT_EQ(run.form.ProgressBar1->Position(), 0);
    EXPECT_FALSE(run.form.CloseRequested());
    // Success leaves the engine running, with no code4close or code4initUndo.
    EXPECT_EQ(
        run.engine.Calls(),
        Join({kStart,
              {"d4open FILEDBF.DBF", "d4recCountDo", "d4recCountDo", "d4open KESTRABON.DBF"}}));
    // Activation creates no FILEDICT.DBF.
    EXPECT_FALSE(QFile::exists(run.dir.FilePath(QStringLiteral("FILEDICT.DBF"))));

    // Switching to another window and back does not activate again.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    run.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&run.form));
    other.hide();
    // Gives pending events a moment to run a second activation, if there is one.
    QTest::qWait(10);
    EXPECT_EQ(run.activations, 1);
    EXPECT_EQ(std::count(run.engine.Calls().begin(), run.engine.Calls().end(), "code4initP"), 1);
    // After activation the focus is on the Start button.
    EXPECT_EQ(QApplication::focusWidget(), run.form.btnStart);
  }
}

TEST(ActivationTest, TablesWithProductionIndexesOpen) {
  DataRun run;
  // A sample directory whose tables have production indexes, with 250 records in FILEDBF.DBF.
  ASSERT_TRUE(sample_data::MakeSampleDirectory(run.dir.Path().toStdString(), 250).ok());
  run.Activate();
  EXPECT_TRUE(run.boxes.Shown().empty());
  EXPECT_EQ(run.Labels(),
            (QStringList{run.FullPath(), QStringLiteral("250"), QStringLiteral("0")}));
  EXPECT_EQ(run.form.ProgressBar1->Max(), 250);
  EXPECT_FALSE(run.form.CloseRequested());
}

TEST(ActivationTest, ATableWhoseProductionIndexIsMissingCannotBeOpened) {
  DataRun run;
  ASSERT_TRUE(sample_data::MakeSampleDirectory(run.dir.Path().toStdString(), 10).ok());
  // Without FILEDBF.MDX, d4open of the table fails before any count.
  ASSERT_TRUE(QFile::remove(run.dir.FilePath(QStringLiteral("FILEDBF.MDX"))));
  run.boxes.Expect(ui::BoxKind::kMessage, QString::fromLatin1(kFileTableOpenMessage));
  run.Activate();
  EXPECT_EQ(run.engine.Calls(),
            Join({kStart, {"d4open FILEDBF.DBF", "code4close", "code4initUndo"}}));
  EXPECT_TRUE(run.form.CloseRequested());
}

TEST(ActivationTest, TheBarTakesARecordCountBeyond65535) {
  DataRun run;
  run.Table("FILEDBF.DBF", 1);
  run.Table("KESTRABON.DBF", 0);
  // The recorder reports INT_MAX records, and both the label and the bar must take it whole.
  run.engine.recordCount = INT_MAX;
  run.Activate();
  EXPECT_TRUE(run.boxes.Shown().empty());
  EXPECT_EQ(run.form.lblRecNum->Caption(), QStringLiteral("2147483647"));
  EXPECT_EQ(run.form.ProgressBar1->Max(), INT_MAX);
}

TEST(ActivationTest, ANegativeRecordCountIsReportedAsATableThatCannotBeOpened) {
  DataRun run;
  run.Table("FILEDBF.DBF", 1);
  run.Table("KESTRABON.DBF", 0);
  // A count of -1 after one d4recCountDo stops the run as a table that cannot be opened.
  run.engine.recordCount = -1;
  run.boxes.Expect(ui::BoxKind::kMessage, QString::fromLatin1(kFileTableOpenMessage));
  run.Activate();
  EXPECT_EQ(run.engine.Calls(),
            Join({kStart, {"d4open FILEDBF.DBF", "d4recCountDo", "code4close", "code4initUndo"}}));
  EXPECT_TRUE(run.form.CloseRequested());
  // The labels and the bar keep their design values.
  EXPECT_EQ(run.form.ProgressBar1->Max(), 100);
  EXPECT_EQ(run.form.lblRecNum->Caption(), QStringLiteral("rec num"));
}

TEST(ActivationTest, AnotherExceptionInTheStartGoesToTheCrashReporterAndStartStaysHarmless) {
  DataRun run;
  run.Table("FILEDBF.DBF", 1);
  run.Table("KESTRABON.DBF", 0);
  // code4initP throws this text.
  run.engine.initThrows = "fault inside the engine's start-up";
  run.boxes.ExpectExceptionContaining(
      QStringLiteral("runtime_error: fault inside the engine's start-up"));
  run.Activate();
  EXPECT_FALSE(run.form.CloseRequested());  // the window stays open
  EXPECT_EQ(run.engine.Calls(), Calls{"code4initP"});
  // bugreport.txt is found in the data directory.
  EXPECT_TRUE(QFile::exists(run.dir.FilePath(QStringLiteral("bugreport.txt"))));

  // "Start" after an activation that did not complete touches nothing.
  run.form.btnStart->click();
  EXPECT_EQ(run.engine.Calls(), Calls{"code4initP"});
  EXPECT_FALSE(run.form.CloseRequested());
}

}  // namespace
