// Support for the GUI test suites: FakeBoxes answers the form layer's boxes without showing them,
// RealBoxDriver inspects and answers real modal boxes, and TempDirectory runs a test inside a
// fresh current directory. The test main (gui_test_main.cc) makes the QApplication, defaults
// QT_QPA_PLATFORM to offscreen and checks after every test that no top-level window is left open.
// User-interface thread only.
#ifndef TESTS_UI_GUI_TEST_SUPPORT_H_
#define TESTS_UI_GUI_TEST_SUPPORT_H_

#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <vector>

#include "ui/boxes.h"

class QWidget;

namespace testing_support {

// Installed for its lifetime. Each box that the code shows must match the next expectation in the
// queue (kind and text); the box is answered with the expectation's answer after `whileOpen` has
// run. An unexpected box, or an expectation left unanswered at the end, fails the test.
class FakeBoxes : public ui::BoxPresenter {
 public:
  FakeBoxes();
  ~FakeBoxes() override;

  void Expect(ui::BoxKind kind, const QString& text, ui::BoxAnswer answer = ui::BoxAnswer::kOk,
              std::function<void()> whileOpen = {});
  // Like Expect, for an exception box whose text must contain `fragment`.
  void ExpectExceptionContaining(const QString& fragment, std::function<void()> whileOpen = {},
                                 ui::BoxAnswer answer = ui::BoxAnswer::kContinueApplication);

  const std::vector<ui::BoxRequest>& Shown() const { return shown_; }
  ui::BoxAnswer Present(const ui::BoxRequest& request, QWidget* parent) override;

 private:
  struct Expectation {
    ui::BoxKind kind;
    QString text;
    bool fragment;
    ui::BoxAnswer answer;
    std::function<void()> whileOpen;
  };
  ui::ScopedBoxPresenter scope_;
  std::deque<Expectation> queue_;
  std::vector<ui::BoxRequest> shown_;
};

// Polls for a box (the active modal widget, or any dialog shown); when one appears, runs `inspect`
// on it and then closes it by the key `closeKey` sent to the box. A watchdog rejects any box still
// open after a few seconds and fails the test, so that no test can hang on a box.
class RealBoxDriver {
 public:
  explicit RealBoxDriver(std::function<void(QWidget* box)> inspect, int closeKey = 0x01000004);
  ~RealBoxDriver();
  int BoxesSeen() const { return seen_; }

 private:
  struct State;
  State* state_;
  int seen_ = 0;
};

// Makes a temporary directory the current directory for its lifetime.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  QString Path() const { return dir_.path(); }
  QString FilePath(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QString previous_;
};

}  // namespace testing_support

#endif  // TESTS_UI_GUI_TEST_SUPPORT_H_
