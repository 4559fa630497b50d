// Kestrabon, the update tool: converts FILEDBF.DBF in the current directory to the structure of
// KESTRABON.DBF. All of its work happens in the handlers of its one window, TForm1.
#include "kestrabon/kestrabon1.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  ui::Application application(argc, argv);
  TForm1 form;
  Form1 = &form;
  return application.Run(form);
}
