// Controls: the progress bar's range, the label's self-sizing and the button's focus and keys.
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <climits>
#include <vector>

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
}

// Columns of the bar's middle row that hold segment green.
std::vector<bool> GreenColumns(TProgressBar& bar) {
  const QImage image = bar.grab().toImage();
  std::vector<bool> green;
  for (int x = 0; x < image.width(); ++x) {
    const QColor c = image.pixelColor(x, image.height() / 2);
    green.push_back(c.green() > 150 && c.red() < 60);
  }
  return green;
}

TEST(ProgressBarTest, DrawsSegmentsUpToThePosition) {
  BarForm form;  // 385 pixels wide: 381 of groove, 48 segments of 8 pixels
  form.bar->SetMax(1000);
  struct Case {
    int position;
    int segments;
  };
  // A segment shows once the position fills a pixel of it.
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{23, 1}, Case{24, 2}, Case{500, 24},
                        Case{999, 48}, Case{1000, 48}}) {
    form.bar->SetPosition(c.position);
    EXPECT_EQ(form.bar->FilledSegments(), c.segments) << c.position;
    const std::vector<bool> green = GreenColumns(*form.bar);
    // Segments of 6 green columns with gaps between them, from the left, and nothing else.
    int columns = 0;
    int runs = 0;
    for (size_t x = 0; x < green.size(); ++x) {
      columns += green[x];
      if (green[x] && (x == 0 || !green[x - 1])) ++runs;
    }
    EXPECT_EQ(runs, c.segments) << c.position;
    // The last segment is cut to 5 columns at the groove's end.
    EXPECT_EQ(columns, c.segments * TProgressBar::kSegmentWidth - (c.segments == 48 ? 1 : 0))
        << c.position;
    if (c.segments == 0) continue;
    EXPECT_TRUE(green[2]) << c.position;
    EXPECT_FALSE(green[2 + TProgressBar::kSegmentWidth]) << c.position;  // a gap
  }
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
  form.label->SetCaption(QStringLiteral("0"));
  EXPECT_LT(form.label->width(), designWidth);
}

// The label takes the size that a platform label gives the same caption in the same font, so
// that the designer's positions and sizes hold; a font change resizes it.
TEST(LabelTest, SizeIsThePlatformLabelsForEachCaptionAndFont) {
  BarForm form;
  QLabel reference;
  for (int pixels : {13, 19}) {
    form.label->setFont(ArialFont(pixels));
    reference.setFont(ArialFont(pixels));
    for (const char* caption :
         {"0", "1000000", "lblFileName",
          "Total Number Records:", "Checking for the updated fields  - please wait.",
          "/data/d\u00e9p\u00f4t/FILEDBF.DBF", "two\nlines", "AVAWAY fi ffi"}) {
      const QString text = QString::fromUtf8(caption);
      form.label->SetCaption(text);
      reference.setText(text);
      EXPECT_EQ(form.label->size(), reference.sizeHint()) << pixels << " px: " << caption;
    }
    form.label->SetCaption(QString());  // no text: still one line high
    EXPECT_EQ(form.label->height(), reference.sizeHint().height());
  }
  // A font set after the caption resizes the label at once.
  form.label->SetCaption(QStringLiteral("Record Number:"));
  const QSize large = form.label->size();
  form.label->setFont(ArialFont(13));
  EXPECT_LT(form.label->width(), large.width());
  reference.setFont(ArialFont(13));
  reference.setText(QStringLiteral("Record Number:"));
  EXPECT_EQ(form.label->size(), reference.sizeHint());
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
