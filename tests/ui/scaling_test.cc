// A screen scaled to twice 96 pixels per inch: the window keeps its outer size in screen pixels
// while fonts and controls are scaled, and scroll bars show what no longer fits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ui/controls.h"
#include "ui/form.h"

namespace {

// Before the test main creates the application.
const bool kScaled = setenv("QT_SCALE_FACTOR", "2", 1) == 0;

TEST(ScalingTest, WindowKeepsItsOuterSizeWhileControlsScale) {
  ASSERT_TRUE(kScaled);
  TForm form;
  form.SetOuterSize(419, 184);
  auto* button = new TButton(&form, "button", {320, 118, 75, 25}, QStringLiteral("Start"));
  form.ShowMainForm();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const qreal ratio = form.screen()->devicePixelRatio();
  ASSERT_EQ(ratio, 2.0);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const QSize physical = form.frameGeometry().size() * ratio;
    return std::abs(physical.width() - 419) <= 1 && std::abs(physical.height() - 184) <= 1;
  })) << form.frameGeometry().width()
      << "x" << form.frameGeometry().height();
  EXPECT_EQ(button->pos(), QPoint(320, 118));  // in scaled pixels: twice as far on the screen
  auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("scroll"));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return scroll->horizontalScrollBar()->isVisible() && scroll->verticalScrollBar()->isVisible();
  }));
  form.hide();
}

}  // namespace
