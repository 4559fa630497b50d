// Controls: the progress bar's range, the label's self-sizing and the button's focus and keys.
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <climits>

#include "ui/exception.h"
#include "ui/form.h"

namespace {

class BarForm : public TForm {
 public:
  BarForm() {
    SetOuterSize(419, 184);
    bar = new TProgressBar(this, "bar", {8, 76, 385, 16});
    label = new TLabel(this, "label", {80, 16, 68, 16}, QStringLiteral("lblFileName"));
    button = new TButton(this, "button", {320, 118, 75, 25}, QStringLiteral("Start"));
    button->OnClick = [this](QObject* sender) {
      EXPECT_EQ(sender, button);
      ++clicks;
    };
  }
  TProgressBar* bar;
  TLabel* label;
  TButton* button;
  int clicks = 0;
};

TEST(ProgressBarTest, TakesAnyMaximumFromZeroToInt32MaxAndRefusesOneBelowTheMinimum) {
  BarForm form;
  EXPECT_EQ(form.bar->Min(), 0);
  EXPECT_EQ(form.bar->Max(), 100);
  EXPECT_EQ(form.bar->Position(), 0);

  for (int max : {0, 1, 65536, INT_MAX}) {
    form.bar->SetMax(max);
    EXPECT_EQ(form.bar->Max(), max);
    EXPECT_EQ(form.bar->Min(), 0);
  }
  form.bar->SetPosition(70000);
  EXPECT_EQ(form.bar->Position(), 70000);

  for (int max : {-1, INT_MIN}) {
    try {
      form.bar->SetMax(max);
      ADD_FAILURE() << "no error for maximum " << max;
    } catch (const EInvalidOperation& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("TProgressBar property out of range"));
      EXPECT_STREQ(e.what(), "TProgressBar property out of range");
    }
    EXPECT_EQ(form.bar->Max(), INT_MAX);
    EXPECT_EQ(form.bar->Min(), 0);
    EXPECT_EQ(form.bar->Position(), 70000);
  }
  EXPECT_EQ(form.bar->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(form.bar->isTextVisible());
  EXPECT_TRUE(form.bar->styleSheet().contains(QLatin1String("::chunk")));  // segmented
}

TEST(ProgressBarTest, PositionIsKeptWithinTheRange) {
  BarForm form;
  form.bar->SetMax(10);
  form.bar->SetPosition(11);
  EXPECT_EQ(form.bar->Position(), 10);
  form.bar->SetPosition(-3);
  EXPECT_EQ(form.bar->Position(), 0);
  form.bar->SetPosition(8);
  form.bar->SetMax(5);
  EXPECT_EQ(form.bar->Position(), 5);
}

TEST(LabelTest, SizesItselfToItsCaptionOnOneLineAndKeepsItsCorner) {
  BarForm form;
  const int designWidth = form.label->width();
  EXPECT_NEAR(designWidth, 68, 3);  // Arial 13 px: the designer's width for "lblFileName"
  form.label->SetCaption(QStringLiteral("/a/rather/long/path/to/the/data/directory/FILEDBF.DBF"));
  EXPECT_GT(form.label->width(), 3 * designWidth);
  EXPECT_LT(form.label->height(), 2 * form.label->fontMetrics().height());  // one line
  EXPECT_EQ(form.label->pos(), QPoint(80, 16));
  EXPECT_FALSE(form.label->wordWrap());
  form.label->SetCaption(QStringLiteral("0"));
  EXPECT_LT(form.label->width(), designWidth);
}

TEST(ButtonTest, HoldsTheFocusEnterAndSpaceClickEscDoesNothing) {
  BarForm form;
  form.ShowMainForm();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form.button; }));
  QWindow* window = form.windowHandle();
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_EQ(form.clicks, 1);
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_EQ(form.clicks, 2);
  QTest::keyClick(window, Qt::Key_Escape);
  QTest::keyClick(window, Qt::Key_Tab);  // no other control takes the focus
  EXPECT_EQ(QApplication::focusWidget(), form.button);
  QTest::qWait(10);
  EXPECT_EQ(form.clicks, 2);
  EXPECT_FALSE(form.CloseRequested());
  form.hide();
}

}  // namespace
