/*
 * Wraps QApplication: derives the title from the program file, sets the main icon and runs the
 * event loop after showing the main form.
 */
#include "ui/application.h"

#include "ui/form.h"
#include "ui/icons.h"

namespace ui {

QString ApplicationTitleFromPath(const QString& path) {
  const qsizetype folderEnd =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  // With no separator folderEnd is -1, and mid(0) keeps the whole name.
  QString name = path.mid(folderEnd + 1);
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() {
  static const QString title = ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
  return title;
}

Application::Application(int& argc, char** argv) : app_(argc, argv) {
  QApplication::setWindowIcon(MainIcon());
  // Fills the title's cache now, while the QApplication exists.
  ApplicationTitle();
}

Application::~Application() = default;

int Application::Run(TForm& mainForm) {
  mainForm.ShowMainForm();
  return QApplication::exec();
}

}  // namespace ui
