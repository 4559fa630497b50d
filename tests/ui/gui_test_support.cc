/*
 * Implements the GUI test helpers. FakeBoxes holds a ScopedBoxPresenter bound to itself and checks
 * each presented request, in order, against its queue of expectations. RealBoxDriver polls every
 * 10 ms for an open box, inspects each box once and closes it by a key, while a single 5-second
 * watchdog closes a box left open. TempDirectory records the current directory before switching
 * into its temporary one and restores it on destruction.
 */
#include "tests/ui/gui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

namespace testing_support {

namespace {

// The box on screen: the active modal widget, or else any dialog shown, so that a box that is
// wrongly not modal is still found (and answered) by the tests.
QWidget* OpenBox() {
  // The active modal widget wins; otherwise the first visible QDialog subclass in top-level order
  // is returned.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->inherits("QDialog")) return w;
  return nullptr;
}

const char* KindName(ui::BoxKind kind) {
  switch (kind) {
    case ui::BoxKind::kMessage:
      return "message box";
    case ui::BoxKind::kInformation:
      return "information box";
    case ui::BoxKind::kException:
      return "exception box";
  }
  // Reached only when `kind` holds a value outside the three enumerators.
  return "?";
}

}  // namespace

FakeBoxes::FakeBoxes() : scope_(*this) {}

// Each expectation still queued was never consumed by Present, so each one is reported as its own
// failure.
FakeBoxes::~FakeBoxes() {
  for (const Expectation& e : queue_)
    ADD_FAILURE() << "expected " << KindName(e.kind) << " was not shown: " << e.text.toStdString();
}

void FakeBoxes::Expect(ui::BoxKind kind, const QString& text, ui::BoxAnswer answer,
                       std::function<void()> whileOpen) {
  queue_.push_back({kind, text, false, answer, std::move(whileOpen)});
}

void FakeBoxes::ExpectExceptionContaining(const QString& fragment, std::function<void()> whileOpen,
                                          ui::BoxAnswer answer) {
  queue_.push_back({ui::BoxKind::kException, fragment, true, answer, std::move(whileOpen)});
}

// Expectations are consumed front first. After Expect(kMessage, "A") and Expect(kInformation,
// "B"), box "A" must come before "B". Every request is recorded in shown_, even an unexpected one.
// With an empty queue the test fails and kOk is returned so the code under test can go on.
ui::BoxAnswer FakeBoxes::Present(const ui::BoxRequest& request, QWidget* /*parent*/) {
  shown_.push_back(request);
  if (queue_.empty()) {
    ADD_FAILURE() << "unexpected " << KindName(request.kind) << ": " << request.text.toStdString();
    return ui::BoxAnswer::kOk;
  }
  Expectation e = std::move(queue_.front());
  queue_.pop_front();
  // Kinds are compared as names so that a mismatch prints readably.
  EXPECT_EQ(KindName(e.kind), std::string(KindName(request.kind)));
  if (e.fragment) {
    EXPECT_TRUE(request.text.contains(e.text))
        << request.text.toStdString() << " lacks " << e.text.toStdString();
  } else {
    EXPECT_EQ(e.text.toStdString(), request.text.toStdString());
  }
  // whileOpen runs before the answer is returned, while the caller still waits on the box.
  if (e.whileOpen) e.whileOpen();
  return e.answer;
}

struct RealBoxDriver::State {
  QTimer poll;
  QTimer watchdog;
};

RealBoxDriver::RealBoxDriver(std::function<void(QWidget* box)> inspect, int closeKey)
    : state_(new State) {
  state_->poll.setInterval(10);
  QObject::connect(&state_->poll, &QTimer::timeout, [this, inspect, closeKey] {
    QWidget* box = OpenBox();
    // The "inspected" property keeps a box that is still visible on the next tick after the key
    // click from being inspected or counted twice.
    if (box == nullptr || !box->isVisible() || box->property("inspected").toBool()) return;
    box->setProperty("inspected", true);
    ++seen_;
    inspect(box);
    QTest::keyClick(box, static_cast<Qt::Key>(closeKey));
  });
  // The watchdog fires once, 5000 ms after construction, not per box, and closes at most one box.
  state_->watchdog.setSingleShot(true);
  state_->watchdog.setInterval(5000);
  QObject::connect(&state_->watchdog, &QTimer::timeout, [] {
    if (QWidget* box = OpenBox()) {
      ADD_FAILURE() << "a box was left open: " << box->windowTitle().toStdString();
      box->close();
    }
  });
  state_->poll.start();
  state_->watchdog.start();
}

// Deleting State destroys both timers, so the lambdas that capture `this` can no longer fire.
RealBoxDriver::~RealBoxDriver() {
  delete state_;
}

TempDirectory::TempDirectory() : previous_(QDir::currentPath()) {
  EXPECT_TRUE(dir_.isValid());
  EXPECT_TRUE(QDir::setCurrent(dir_.path()));
}

TempDirectory::~TempDirectory() {
  QDir::setCurrent(previous_);
}

}  // namespace testing_support
