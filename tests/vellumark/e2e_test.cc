// The real programs under Xvfb with the openbox window manager, as an operator runs them: the
// update tool converts a sample data directory, then the check tool shows its box over its
// window, waits for the operator and ends on Enter, leaving every file as it was; while its box
// is open, its window takes no input.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <thread>

#include "sample_data.h"
#include "tests/ui/xvfb_session.h"

namespace {

using testing_support::XvfbSession;

// Every file of the directory with its digest.
std::map<QString, QByteArray> Digests(const QString& directory) {
  std::map<QString, QByteArray> digests;
  const QDir dir(directory);
  for (const QString& name : dir.entryList(QDir::Files)) {
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::ReadOnly)) {
      digests[name] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
  }
  return digests;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Screenshots are kept in the build tree for a person to look at.
QString ScreenshotPath(const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QLatin1String(name);
}

class OperatorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    ASSERT_TRUE(display_.Ok()) << "Xvfb did not start";
  }
  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(5000);
    }
  }
  void Start(const char* program) {
    program_.setProcessEnvironment(display_.Environment());
    program_.setWorkingDirectory(data_.path());
    program_.start(QString::fromLocal8Bit(program), {});
    ASSERT_TRUE(program_.waitForStarted(10000));
  }
  void ExpectEndsWithStatusZero() {
    ASSERT_TRUE(program_.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(QProcess::NormalExit, program_.exitStatus());
    EXPECT_EQ(0, program_.exitCode()) << program_.readAllStandardError().toStdString();
  }
  void Key(const char* key) {
    display_.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)});
  }

  // Clicks, as a person does, the close button in openbox's caption bar of `window`. Under
  // openbox, xdotool reports a client's Y one caption bar (20 px) below where the client lies, so
  // the caption bar's middle is 30 px above the reported Y; the button sits 11 px from the right.
  void ClickCloseButton(const QString& window) {
    const QString geometry = display_.Run(
        QStringLiteral("xdotool"),
        {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    int x = 0, y = 0, width = 0;
    for (const QString& line : geometry.split(QLatin1Char('\n'))) {
      if (line.startsWith(QLatin1String("X="))) x = line.mid(2).toInt();
      if (line.startsWith(QLatin1String("Y="))) y = line.mid(2).toInt();
      if (line.startsWith(QLatin1String("WIDTH="))) width = line.mid(6).toInt();
    }
    display_.Run(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                  QString::number(x + width - 11), QString::number(y - 30)});
    Pause(300);  // openbox presses a button only after the pointer has come onto it
    display_.Run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
    Pause(200);
    display_.Run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
  }

  QTemporaryDir data_;
  XvfbSession display_{true};
  QProcess program_;
};

TEST_F(OperatorTest, AfterTheUpdateToolTheCheckReportsTheMarkAndEnterEndsIt) {
  ASSERT_TRUE(sample_data::MakeSampleDirectory(data_.path().toStdString(), 50).ok());

  // The update tool: Enter presses "Start", which holds the focus; Enter closes its report.
  Start(KESTRABON_PATH);
  ASSERT_FALSE(display_.WaitForWindow(QStringLiteral("^Update FILEDBF file$"), 20000).isEmpty());
  Pause(500);
  Key("Return");
  ASSERT_FALSE(display_.WaitForWindow(QStringLiteral("^Kestrabon$"), 20000).isEmpty());
  Key("Return");
  ExpectEndsWithStatusZero();
  ASSERT_FALSE(QFile::exists(data_.filePath(QStringLiteral("KESTRABON.DBF"))))
      << "the update tool did not put the converted table in place";
  const auto before = Digests(data_.path());

  // The check tool: its box, captioned with the program's title, over the window.
  Start(VELLUMARK_PATH);
  const QString box = display_.WaitForWindow(QStringLiteral("^Vellumark$"), 20000);
  ASSERT_FALSE(box.isEmpty()) << "no box appeared";
  const QString window =
      display_.WaitForWindow(QStringLiteral("^Checking updated fields$"), 2000);
  ASSERT_FALSE(window.isEmpty()) << "the window is not shown behind the box";
  Pause(1000);  // both drawn
  EXPECT_TRUE(display_.Screenshot(ScreenshotPath("vellumark_updated.png")));
  EXPECT_EQ(box, display_.Run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}));
  // The box covers the middle of the window; moved aside, it shows the notice drawn behind it.
  display_.Run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), box,
                                           QStringLiteral("0"), QStringLiteral("0")});
  Pause(500);
  EXPECT_TRUE(display_.Screenshot(ScreenshotPath("vellumark_box_moved_aside.png")));

  // The program waits for the operator.
  Pause(1000);
  EXPECT_EQ(QProcess::Running, program_.state());
  Key("Return");
  ExpectEndsWithStatusZero();
  EXPECT_EQ(before, Digests(data_.path())) << "the check changed the data directory";
}

// Without FILEDBF.DBF: while the box is open, the window's close button does nothing; the box's
// own close button acts as OK.
TEST_F(OperatorTest, WhileTheBoxIsOpenTheWindowTakesNoInput) {
  Start(VELLUMARK_PATH);
  const QString box = display_.WaitForWindow(QStringLiteral("^Vellumark$"), 20000);
  ASSERT_FALSE(box.isEmpty()) << "no box appeared";
  const QString window =
      display_.WaitForWindow(QStringLiteral("^Checking updated fields$"), 2000);
  ASSERT_FALSE(window.isEmpty());
  Pause(1000);
  EXPECT_TRUE(display_.Screenshot(ScreenshotPath("vellumark_no_filedbf.png")));

  ClickCloseButton(window);
  Pause(1000);
  EXPECT_EQ(QProcess::Running, program_.state());
  EXPECT_FALSE(display_.WaitForWindow(QStringLiteral("^Vellumark$"), 1000).isEmpty());

  ClickCloseButton(box);
  ExpectEndsWithStatusZero();
  EXPECT_EQ(QStringList(), QDir(data_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

}  // namespace
