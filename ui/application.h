// Application: the program's application object over QApplication. It derives the application
// title from the running program file, gives the program its main icon and runs the message loop
// with one main form. Everything here runs on the user-interface thread only.
#ifndef UI_APPLICATION_H_
#define UI_APPLICATION_H_

#include <QApplication>
#include <QString>

class TForm;

namespace ui {

// The application title for a program file path: everything up to and including the last '/' or
// '\' is dropped, the rest is cut at its first dot, and every character after the first is turned
// to lower case ("/opt/KESTRABON.EXE" -> "Kestrabon", "kestrabon.new.exe" -> "kestrabon").
QString ApplicationTitleFromPath(const QString& path);

// The title of the running program, derived once from QCoreApplication::applicationFilePath()
// (which resolves symbolic links). REQUIRES: a QCoreApplication exists.
QString ApplicationTitle();

class Application {
 public:
  // Creates the QApplication and sets the program's main icon. The title is never handed to Qt as
  // a display name (Qt would append it to every window title).
  Application(int& argc, char** argv);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // Shows `mainForm` centred on the screen and active, then takes and dispatches messages until
  // the main form is closed. Returns the exit status, 0 when the form was closed.
  int Run(TForm& mainForm);

 private:
  QApplication app_;
};

}  // namespace ui

#endif  // UI_APPLICATION_H_
