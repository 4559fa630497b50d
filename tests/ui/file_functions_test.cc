// The file-exists test and the full-path expansion.
#include "ui/file_functions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "tests/ui/gui_test_support.h"

namespace {

// The names checked are relative, so the results depend on the files made in dir being found from
// the current directory.
TEST(FileFunctionsTest, FileExistsPassesFilesButNotDirectories) {
  testing_support::TempDirectory dir;
  QFile file(dir.FilePath(QStringLiteral("FILEDBF.DBF")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Only the owner read bit is left, so existence does not depend on write permission.
  ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner));  // read-only passes too
  ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("KESTRABON.DBF")));
  // Symbolic links are judged by what they point to: the link to a file passes and the link to a
  // directory does not.
  ASSERT_TRUE(QFile::link(dir.FilePath(QStringLiteral("KESTRABON.DBF")),
                          dir.FilePath(QStringLiteral("LINKDIR.DBF"))));
  ASSERT_TRUE(QFile::link(dir.FilePath(QStringLiteral("FILEDBF.DBF")),
                          dir.FilePath(QStringLiteral("LINKFILE.DBF"))));
  EXPECT_TRUE(ui::FileExists(QStringLiteral("FILEDBF.DBF")));
  EXPECT_TRUE(ui::FileExists(QStringLiteral("LINKFILE.DBF")));
  EXPECT_FALSE(ui::FileExists(QStringLiteral("KESTRABON.DBF")));
  EXPECT_FALSE(ui::FileExists(QStringLiteral("LINKDIR.DBF")));
  EXPECT_FALSE(ui::FileExists(QStringLiteral("FILEDICT.DBF")));
  // Differs from an existing file only in case, and is expected to be absent.
  EXPECT_FALSE(ui::FileExists(QStringLiteral("filedbf.dbf")));  // names are exact here
}

TEST(FileFunctionsTest, ExpansionJoinsWithOneSeparator) {
  EXPECT_EQ(ui::ExpandFileNameIn(QStringLiteral("/data/app"), QStringLiteral("FILEDBF.DBF")),
            QStringLiteral("/data/app/FILEDBF.DBF"));
  // The root already ends in a separator, so none is added and the result has a single slash.
  EXPECT_EQ(ui::ExpandFileNameIn(QStringLiteral("/"), QStringLiteral("FILEDBF.DBF")),
            QStringLiteral("/FILEDBF.DBF"));
  testing_support::TempDirectory dir;
  // A bare name expands against whatever directory is current when the call is made.
  EXPECT_EQ(ui::ExpandFileName(QStringLiteral("FILEDBF.DBF")),
            QDir::currentPath() + QStringLiteral("/FILEDBF.DBF"));
}

}  // namespace
