// The real Kestrabon under Xvfb with a window manager, driven as an operator would drive it.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/kestrabon/dbf_fixture.h"
#include "tests/ui/xvfb_session.h"

namespace {

using testing_support::WriteSmallTable;
using testing_support::XvfbSession;

// Empty when the file cannot be read; the digests show that the tables are unchanged.
QByteArray Digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Screenshots are kept in the build tree for a person to look at.
QString ScreenshotPath(const char* name) {
  // Creates the directory first; mkpath also succeeds when it already exists.
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QLatin1String(name);
}

class KestrabonE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    ASSERT_TRUE(display_.Ok()) << "Xvfb did not start";
  }
  // Kills a program still running after a failed test, so it does not outlive the test.
  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(5000);
    }
  }
  void Start() {
    // The program runs on the test display, in the data directory that holds the tables.
    program_.setProcessEnvironment(display_.Environment());
    program_.setWorkingDirectory(data_.path());
    program_.start(QStringLiteral(KESTRABON_PATH), {});
    ASSERT_TRUE(program_.waitForStarted(10000));
  }
  // Gives the program 15 s to end; on a non-zero code, its standard error is shown.
  void ExpectEndsWithStatusZero() {
    ASSERT_TRUE(program_.waitForFinished(15000)) << "Kestrabon did not end";
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0) << program_.readAllStandardError().toStdString();
  }

  QTemporaryDir data_;
  XvfbSession display_{true};
  QProcess program_;
};

TEST_F(KestrabonE2eTest, MissingTemplateIsReportedAndEnterEndsTheProgram) {
  ASSERT_TRUE(WriteSmallTable(data_.filePath(QStringLiteral("FILEDBF.DBF")), 2));
  Start();
  // The box is captioned with the program's title; the window stands behind it.
  const QString box = display_.WaitForWindow(QStringLiteral("^Kestrabon$"), 20000);
  ASSERT_FALSE(box.isEmpty()) << "no box appeared";
  EXPECT_FALSE(display_.WaitForWindow(QStringLiteral("^Update FILEDBF file$"), 2000).isEmpty());
  EXPECT_TRUE(display_.Screenshot(ScreenshotPath("kestrabon_missing_template.png")));
  // The box has the focus, so Return reaches it.
  EXPECT_EQ(display_.Run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}), box);
  // Return answers the box, and the program must then end with status 0.
  display_.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
  ExpectEndsWithStatusZero();
}

TEST_F(KestrabonE2eTest, WindowWaitsForStartAndTheOperatorsCloseEndsTheProgram) {
  const QString table = data_.filePath(QStringLiteral("FILEDBF.DBF"));
  const QString templ = data_.filePath(QStringLiteral("KESTRABON.DBF"));
  ASSERT_TRUE(WriteSmallTable(table, 3));
  ASSERT_TRUE(WriteSmallTable(templ, 0));
  const QByteArray tableBefore = Digest(table);
  const QByteArray templateBefore = Digest(templ);
  Start();
  const QString window = display_.WaitForWindow(QStringLiteral("^Update FILEDBF file$"), 20000);
  ASSERT_FALSE(window.isEmpty());
  // No box: the window waits for "Start", and the program keeps running.
  EXPECT_FALSE(program_.waitForFinished(1000)) << "Kestrabon ended while waiting for Start";
  // No box appears.
  EXPECT_TRUE(display_.WaitForWindow(QStringLiteral("^Kestrabon$"), 500).isEmpty());
  EXPECT_TRUE(display_.Screenshot(ScreenshotPath("kestrabon_waiting_for_start.png")));
  EXPECT_EQ(program_.state(), QProcess::Running);
  // alt+F4 goes through the window manager to close the window.
  display_.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
  ExpectEndsWithStatusZero();
  // Closing without Start leaves both tables unchanged, byte for byte.
  EXPECT_EQ(Digest(table), tableBefore);
  EXPECT_EQ(Digest(templ), templateBefore);
}

}  // namespace
