// The file functions that the tools use on names relative to the current directory: the
// file-exists test and the expansion of a name to a full path. Any thread; they read the
// process's current directory.
#ifndef UI_FILE_FUNCTIONS_H_
#define UI_FILE_FUNCTIONS_H_

#include <QString>

namespace ui {

// True when an entry `name` exists and is not a directory (a symbolic link counts as what it
// names). Hidden and read-only files pass.
bool FileExists(const QString& name);

// `directory`, one separator, then `name`; a directory that already ends in a separator (the top
// directory "/") is followed by `name` directly. The disk is not consulted.
QString ExpandFileNameIn(const QString& directory, const QString& name);

// ExpandFileNameIn with the process's current directory.
QString ExpandFileName(const QString& name);

}  // namespace ui

#endif  // UI_FILE_FUNCTIONS_H_
