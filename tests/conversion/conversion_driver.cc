// conversion_driver: the update tool as its program block builds it (the same application object,
// TForm1 and message loop as Kestrabon), run in the current directory with an operator who
// presses "Start" once activation has completed and answers every box with OK. Each box is
// printed as one line "BOX <text>", and "START" just before "Start" is pressed, so that a test
// can follow the run and kill the process at any moment. Exit status as Kestrabon's.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "kestrabon/kestrabon1.h"
#include "ui/application.h"
#include "ui/boxes.h"

namespace {

class PrintingBoxes : public ui::BoxPresenter {
 public:
  ui::BoxAnswer Present(const ui::BoxRequest& request, QWidget*) override {
    std::printf("BOX %s\n", request.text.toLocal8Bit().constData());
    std::fflush(stdout);
    return ui::BoxAnswer::kOk;
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application application(argc, argv);
  PrintingBoxes boxes;
  ui::ScopedBoxPresenter presenter(boxes);
  TForm1 form;
  Form1 = &form;

  // Activation sets lblRecNo to "0" and ends by opening the template; between two events, a
  // "0" on a form that is not closing means that activation has completed.
  QTimer operatorHand;
  operatorHand.setInterval(1);
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    if (form.CloseRequested()) return operatorHand.stop();
    if (form.lblRecNo->Caption() != QStringLiteral("0")) return;
    operatorHand.stop();
    std::printf("START\n");
    std::fflush(stdout);
    form.btnStart->click();
  });
  operatorHand.start();
  return application.Run(form);
}
