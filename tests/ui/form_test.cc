// The form base: activation once per run, outer size and centring, closing, the crash reporter's
// guard, painting now and scroll bars.
#include "ui/form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "tests/ui/gui_test_support.h"
#include "ui/controls.h"
#include "ui/crash_reporter.h"
#include "ui/exception.h"

namespace {

using testing_support::FakeBoxes;
using testing_support::RealBoxDriver;
using testing_support::TempDirectory;

class CountingForm : public TForm {
 public:
  CountingForm() {
    SetCaption(QStringLiteral("Counting"));
    SetOuterSize(419, 184);
    label = new TLabel(this, "label", {8, 16, 63, 16}, QStringLiteral("File Name:"));
    button = new TButton(this, "button", {320, 118, 75, 25}, QStringLiteral("Start"));
    OnActivate = [this](QObject*) { ++activations; };
  }
  TLabel* label;
  TButton* button;
  int activations = 0;
};

bool ShowAndActivate(TForm& form) {
  form.ShowMainForm();
  return QTest::qWaitForWindowActive(&form);
}

TEST(FormTest, ActivationRunsOnceAcrossBoxesSwitchingAndHiding) {
  CountingForm form;
  ASSERT_TRUE(ShowAndActivate(form));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.activations == 1; }));

  // A real box over the window, closed with Enter: focus returns to the window.
  {
    RealBoxDriver driver([](QWidget*) {}, Qt::Key_Return);
    ui::ShowMessage(&form, QStringLiteral("box"));
    EXPECT_EQ(driver.BoxesSeen(), 1);
  }
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  // Another program's window takes the focus, then the form gets it back.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  other.hide();

  // Hidden and shown again (offscreen has no minimised state).
  form.hide();
  ShowAndActivate(form);
  QTest::qWait(20);
  EXPECT_EQ(form.activations, 1);
}

TEST(FormTest, OuterSizeIsTheStoredOneAndTheWindowIsCentred) {
  CountingForm form;
  ASSERT_TRUE(ShowAndActivate(form));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.frameGeometry().size() == QSize(419, 184); }))
      << form.frameGeometry().width() << "x" << form.frameGeometry().height();
  const QRect screen = form.screen()->availableGeometry();
  EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);
  // System menu and close button only.
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form.font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(form.font().pixelSize(), 13);
  form.hide();
}

TEST(FormTest, CloseFromAHandlerEndsTheLoopWithStatusZeroAfterTheHandler) {
  CountingForm form;
  bool restOfHandlerRan = false;
  form.button->OnClick = [&](QObject*) {
    form.Close();
    restOfHandlerRan = true;
  };
  ASSERT_TRUE(ShowAndActivate(form));
  QTimer::singleShot(0, form.button, [&] { form.button->click(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(restOfHandlerRan);
  EXPECT_TRUE(form.CloseRequested());
  EXPECT_TRUE(form.isVisible());  // the window stays until the program ends
  form.hide();
}

TEST(FormTest, OperatorCloseEndsTheLoopAndRunsNoHandler) {
  CountingForm form;
  int clicks = 0;
  form.button->OnClick = [&](QObject*) { ++clicks; };
  ASSERT_TRUE(ShowAndActivate(form));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.activations == 1; }));
  QTimer::singleShot(0, &form, [&] { form.close(); });  // as the close button or Alt+F4 do
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(form.CloseRequested());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(form.activations, 1);
  form.hide();
}

TEST(FormTest, GuardShowsTheExceptionAndKeepsTheWindowOpen) {
  TempDirectory dir;
  CountingForm form;
  FakeBoxes boxes;
  form.button->OnClick = [](QObject*) {
    throw EInvalidOperation(QStringLiteral("TProgressBar property out of range"));
  };
  boxes.ExpectExceptionContaining(
      QStringLiteral("EInvalidOperation: TProgressBar property out of range"));
  form.button->click();

  form.button->OnClick = [](QObject*) { throw std::runtime_error("disk on fire"); };
  boxes.ExpectExceptionContaining(QStringLiteral("runtime_error: disk on fire"));
  form.button->click();

  EXPECT_FALSE(form.CloseRequested());
  QFile report(dir.FilePath(QLatin1String(ui::kBugReportFile)));
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  const QByteArray text = report.readAll();
  EXPECT_EQ(text.count(ui::kReportMarker), 2);
  EXPECT_TRUE(text.contains("exception class   : EInvalidOperation"));
  EXPECT_TRUE(text.contains("exception message : disk on fire"));
  EXPECT_TRUE(text.startsWith(ui::kReportMarker));
}

TEST(FormTest, CloseApplicationInTheExceptionBoxEndsTheProgram) {
  TempDirectory dir;
  CountingForm form;
  FakeBoxes boxes;
  form.button->OnClick = [](QObject*) { throw Exception(QStringLiteral("boom")); };
  boxes.ExpectExceptionContaining(QStringLiteral("Exception: boom"), {},
                                  ui::BoxAnswer::kCloseApplication);
  ASSERT_TRUE(ShowAndActivate(form));
  QTimer::singleShot(0, form.button, [&] { form.button->click(); });
  EXPECT_EQ(QApplication::exec(), 1);
  form.hide();
}

QByteArray ReportOfSize(char fill, int size) {
  QByteArray report(ui::kReportMarker);
  report += QByteArray(size - report.size() - 1, fill);
  report += '\n';
  return report;
}

TEST(BugReportTest, OldestReportsGiveWayToStayWithinTheLimit) {
  TempDirectory dir;
  const QString path = dir.FilePath(QStringLiteral("bugreport.txt"));
  {
    QFile foreign(path);
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("text of another writer\n");
  }
  for (char c : {'a', 'b', 'c'})
    ASSERT_TRUE(ui::AppendBugReport(path, ReportOfSize(c, 30000), 100000));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  EXPECT_EQ(text.size(), 23 + 90000);  // still fits: nothing dropped

  ASSERT_TRUE(ui::AppendBugReport(path, ReportOfSize('d', 30000), 100000));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  text = file.readAll();
  file.close();
  EXPECT_EQ(text.size(), 90000);  // the foreign text and report a gave way
  EXPECT_TRUE(text.startsWith(ReportOfSize('b', 30000)));
  EXPECT_TRUE(text.endsWith(ReportOfSize('d', 30000)));

  // A report larger than the limit replaces everything and is cut to the limit.
  ASSERT_TRUE(ui::AppendBugReport(path, ReportOfSize('e', 150000), 100000));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.size(), 100000);
  EXPECT_EQ(file.readAll(), ReportOfSize('e', 150000).left(100000));
}

TEST(BugReportTest, MessageLinesCannotPassForAReportBoundary) {
  const QByteArray report =
      ui::ComposeBugReport(QStringLiteral("Exception"), QStringLiteral("x\n=== bug report ===\ny"));
  EXPECT_TRUE(report.startsWith(ui::kReportMarker));
  EXPECT_EQ(report.count(QByteArray("\n") + ui::kReportMarker), 0);
  EXPECT_TRUE(report.contains("x\n  === bug report ===\n  y\n"));
}

// Counts paint events of a widget and the area they paint.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
  ~PaintCounter() override { widget_->removeEventFilter(this); }
  int paints = 0;
  QRegion painted;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      painted += static_cast<QPaintEvent*>(e)->region();
    }
    return false;
  }

 private:
  QWidget* widget_;
};

// What the window shows in a rectangle of a control: the image that the platform holds for the
// window, as last painted.
QImage Shown(TForm& form, QWidget* control, const QRect& area) {
  const QRect at = area.translated(control->mapTo(&form, QPoint(0, 0)));
  return form.screen()
      ->grabWindow(form.winId(), at.x(), at.y(), at.width(), at.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

class DisplayForm : public CountingForm {
 public:
  DisplayForm() {
    counter = new TLabel(this, "counter", {336, 40, 36, 16}, QStringLiteral("0"));
    bar = new TProgressBar(this, "bar", {8, 76, 385, 16});
    bar->SetMax(1000);
  }
  TLabel* counter;
  TProgressBar* bar;
};

TEST(FormTest, PaintPendingNowPaintsWhatChangedAtOnceAndTakesNoOtherMessage) {
  DisplayForm form;
  ASSERT_TRUE(ShowAndActivate(form));
  QTest::qWait(20);
  const QRect area(0, 0, 60, 16);  // wide enough for the new caption
  const QImage before = Shown(form, form.counter, area);
  PaintCounter counter(form.counter), label(form.label), button(form.button), bar(form.bar),
      whole(&form);
  bool queuedRan = false;
  QMetaObject::invokeMethod(
      &form, [&] { queuedRan = true; }, Qt::QueuedConnection);

  form.counter->SetCaption(QStringLiteral("12345"));
  form.bar->SetPosition(3);  // fills a pixel of the first segment
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(Shown(form, form.counter, area), before);  // pending, not yet on the window
  form.PaintPendingNow();
  EXPECT_FALSE(queuedRan);
  // The new caption and the new segment, once each, and nothing else of the window.
  EXPECT_EQ(counter.paints, 1);
  EXPECT_EQ(bar.paints, 1);
  EXPECT_EQ(bar.painted.boundingRect(), QRect(2, 2, TProgressBar::kSegmentPitch, 12));
  EXPECT_EQ(label.paints, 0);
  EXPECT_EQ(button.paints, 0);
  EXPECT_EQ(whole.paints, 0);

  // A position within the same segment changes nothing on the window: nothing to paint.
  form.bar->SetPosition(10);
  form.PaintPendingNow();
  EXPECT_EQ(bar.paints, 1);
  EXPECT_EQ(counter.paints, 1);

  // The window shows the new caption as the label draws it.
  EXPECT_NE(Shown(form, form.counter, area), before);
  EXPECT_EQ(Shown(form, form.counter, form.counter->rect()),
            form.counter->grab().toImage().convertToFormat(QImage::Format_RGB32));

  QTest::qWait(1);
  EXPECT_TRUE(queuedRan);
  form.hide();
}

TEST(FormTest, ScrollBarsAppearWhenControlsNoLongerFit) {
  CountingForm form;
  ASSERT_TRUE(ShowAndActivate(form));
  auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("scroll"));
  ASSERT_NE(scroll, nullptr);
  QTest::qWait(20);
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());

  form.label->SetCaption(QString(120, QLatin1Char('x')));
  ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->horizontalScrollBar()->isVisible(); }));
  EXPECT_GE(scroll->horizontalScrollBar()->maximum(),
            form.label->geometry().right() + 1 - scroll->viewport()->width());
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  form.label->SetCaption(QStringLiteral("short"));  // fits again: the bar goes
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scroll->horizontalScrollBar()->isVisible(); }));

  form.resize(300, 100);  // the operator drags the frame: the button no longer fits
  ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible(); }));
  EXPECT_EQ(form.button->pos(), QPoint(320, 118));
  form.hide();
}

}  // namespace
