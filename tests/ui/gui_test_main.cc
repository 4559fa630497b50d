// Test main for the GUI suites: offscreen unless the environment asks for another platform,
// a private runtime directory, one QApplication, and a check after every test that it left no
// top-level window open.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

namespace {

class NoWindowLeftOpen : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) {
        ADD_FAILURE() << info.name() << " left a window open: " << w->windowTitle().toStdString();
        w->hide();
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir runtime;
  runtime.setAutoRemove(true);
  setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new NoWindowLeftOpen);
  return RUN_ALL_TESTS();
}
