// The application title: the rule, and the caption of a real box of a program file copied under
// other names.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ui/application.h"

namespace {

TEST(TitleTest, RuleForProgramFileNames) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/opt/tools/Kestrabon", "Kestrabon"},
      {"/opt/tools/KESTRABON.EXE", "Kestrabon"},
      {"C:\\Tools\\KESTRABON.EXE", "Kestrabon"},
      {"/a\\b/kestrabon.new.exe", "kestrabon"},
      {"/x/vELLUMARK", "vellumark"},
      {"/dotted.dir/NoDot", "Nodot"},
      {"/x/.hidden", ""},
      {"relative/ÄBC.d", "Äbc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::ApplicationTitleFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
        << c.path;
}

// Runs the probe under `name` in a temporary folder and returns the caption of its box.
QString TitleOfCopy(const QTemporaryDir& dir, const QString& name, bool symlink = false) {
  const QString target = dir.filePath(name);
  if (symlink) {
    const QString real = dir.filePath(QStringLiteral("Real.Target"));
    if (!QFile::exists(real)) QFile::copy(QStringLiteral(TITLE_PROBE_PATH), real);
    EXPECT_TRUE(QFile::link(real, target));
  } else {
    EXPECT_TRUE(QFile::copy(QStringLiteral(TITLE_PROBE_PATH), target));
  }
  QProcess probe;
  probe.setWorkingDirectory(dir.path());
  probe.start(target, {});
  EXPECT_TRUE(probe.waitForFinished(20000));
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(probe.exitCode(), 0);
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

TEST(TitleTest, TheBoxOfACopiedProgramIsCaptionedWithItsOwnName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_EQ(TitleOfCopy(dir, QStringLiteral("KESTRABON.EXE")), QStringLiteral("Kestrabon"));
  EXPECT_EQ(TitleOfCopy(dir, QStringLiteral("kestrabon.new.exe")), QStringLiteral("kestrabon"));
  EXPECT_EQ(TitleOfCopy(dir, QStringLiteral("UPDATE")), QStringLiteral("Update"));
  // A symbolic link resolves to the file it names.
  EXPECT_EQ(TitleOfCopy(dir, QStringLiteral("Alias.bin"), true), QStringLiteral("Real"));
}

}  // namespace
