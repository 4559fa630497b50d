// Vellumark, the check tool: reports whether the data dictionary FILEDICT.DBF in the current
// directory carries the mark of the update tool. All of its work happens in the activation of
// its one window, TForm1.
#include "ui/application.h"
#include "vellumark/vellumark1.h"

int main(int argc, char** argv) {
  ui::Application application(argc, argv);
  TForm1 form;
  Form1 = &form;
  return application.Run(form);
}
