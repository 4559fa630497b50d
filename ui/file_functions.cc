/*
 * Path helpers built by joining strings; only FileExists looks at the disk.
 */
#include "ui/file_functions.h"

#include <QDir>
#include <QFileInfo>

namespace ui {

bool FileExists(const QString& name) {
  const QFileInfo info(name);
  return info.exists() && !info.isDir();
}

QString ExpandFileNameIn(const QString& directory, const QString& name) {
  // Avoids a doubled separator: "/" and "a.dbf" give "/a.dbf".
  if (directory.endsWith(QLatin1Char('/'))) return directory + name;
  return directory + QLatin1Char('/') + name;
}

QString ExpandFileName(const QString& name) {
  return ExpandFileNameIn(QDir::currentPath(), name);
}

}  // namespace ui
