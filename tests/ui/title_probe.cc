// A tiny program on the form layer for the title test: its window shows a plain message box on
// activation; a timer reads the box's caption, prints it and presses OK, and the program ends.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/form.h"

int main(int argc, char** argv) {
  ui::Application application(argc, argv);
  TForm form;
  form.SetOuterSize(300, 100);
  form.OnActivate = [&form](QObject*) {
    ui::ShowMessage(&form, QStringLiteral("probe"));
    form.Close();
  };
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&poll] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      std::printf("%s\n", box->windowTitle().toUtf8().constData());
      std::fflush(stdout);
      poll.stop();
      box->close();
    }
  });
  poll.start(10);
  return application.Run(form);
}
