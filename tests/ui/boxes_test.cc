// The real boxes: caption, text, icon, one OK button, modality, wrapping and centring.
#include "ui/boxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "tests/ui/gui_test_support.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/form.h"

namespace {

using testing_support::RealBoxDriver;

// What Inspect read from a shown box, kept so it can be checked after the box has closed.
struct SeenBox {
  QString title;
  QString text;
  bool hasIcon = false;
  QStringList buttons;
  bool firstIsDefault = false;
  QRect geometry;
};

// Finds the parts through child objects named "text" and "icon"; a missing child leaves the empty
// or false default. Buttons are listed in findChildren order, and firstIsDefault stays false when
// there are none.
SeenBox Inspect(QWidget* box) {
  SeenBox seen;
  seen.title = box->windowTitle();
  if (auto* text = box->findChild<QLabel*>(QStringLiteral("text"))) seen.text = text->text();
  if (auto* icon = box->findChild<QLabel*>(QStringLiteral("icon")))
    seen.hasIcon = !icon->pixmap().isNull();
  const auto buttons = box->findChildren<QPushButton*>();
  for (QPushButton* b : buttons) seen.buttons << b->text();
  seen.firstIsDefault = !buttons.isEmpty() && buttons.front()->isDefault();
  seen.geometry = box->frameGeometry();
  return seen;
}

TEST(RealBoxTest, PlainAndInformationBoxes) {
  struct Case {
    bool information;
    int closeKey;
    QString title;
    bool icon;
  };
  // The two plain cases differ only in the key handed to the driver; only the information box has
  // its own caption and an icon.
  const Case cases[] = {
      {false, Qt::Key_Return, ui::ApplicationTitle(), false},
      {false, Qt::Key_Escape, ui::ApplicationTitle(), false},
      {true, Qt::Key_Return, QStringLiteral("Information"), true},
  };
  for (const Case& c : cases) {
    SeenBox seen;
    const QString text = QStringLiteral("An error occured while trying to open FILEDBF.DBF");
    {
      // seen is filled inside the callback and checked only after the driver's scope has ended.
      RealBoxDriver driver([&](QWidget* box) { seen = Inspect(box); }, c.closeKey);
      if (c.information) {
        ui::ShowInformation(nullptr, text);
      } else {
        ui::ShowMessage(nullptr, text);
      }
      EXPECT_EQ(driver.BoxesSeen(), 1);
    }
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.text, text);
    EXPECT_EQ(seen.hasIcon, c.icon);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(seen.firstIsDefault);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centring is checked against the primary screen's full geometry, with at most 2 pixels of
    // offset on each axis.
    EXPECT_LE(std::abs(seen.geometry.center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(seen.geometry.center().y() - screen.center().y()), 2);
  }
  // Here the application title is the test executable's name.
  EXPECT_EQ(ui::ApplicationTitle(), QStringLiteral("ui_boxes_test"));
}

TEST(RealBoxTest, LongTextIsWrappedBetweenWordsAtHalfTheScreenWidth) {
  QString text;
  // Sixty words "word0 " to "word59 ", then a tail with a double blank and a trailing blank, so
  // the text needs several lines and has blanks a wrap could lose.
  for (int i = 0; i < 60; ++i) text += QStringLiteral("word%1 ").arg(i);
  text += QStringLiteral("end.  i: ");
  QString shown;
  QFont font;
  {
    RealBoxDriver driver([&](QWidget* box) {
      auto* label = box->findChild<QLabel*>(QStringLiteral("text"));
      shown = label->text();
      font = label->font();
    });
    ui::ShowMessage(nullptr, text);
  }
  const QStringList lines = shown.split(QLatin1Char('\n'));
  EXPECT_GT(lines.size(), 1);
  // On a 1024-pixel-wide screen, every line drawn in the label's font must then fit within 512
  // pixels.
  const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
  const QFontMetrics metrics(font);
  for (const QString& line : lines)
    EXPECT_LE(metrics.horizontalAdvance(line), half) << line.toStdString();
  // Only line breaks were added; the double blank and the trailing blank are kept.
  QString joined = shown;
  // This gives back the input only if each added break replaced exactly one blank.
  joined.replace(QLatin1Char('\n'), QLatin1Char(' '));
  EXPECT_EQ(joined, text);
}

TEST(RealBoxTest, TheWindowTakesNoInputWhileABoxIsOpen) {
  class Form : public TForm {
   public:
    Form() {
      SetOuterSize(419, 184);
      button = new TButton(this, "button", {320, 118, 75, 25}, QStringLiteral("Start"));
      button->OnClick = [this](QObject*) { ++clicks; };
    }
    TButton* button;
    int clicks = 0;
  } form;
  form.ShowMainForm();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QWindow* window = form.windowHandle();
  // The point is in form coordinates, which the mouse clicks on the top-level window use as well.
  const QPoint buttonCentre = form.button->mapTo(&form, form.button->rect().center());
  bool modalWasTheBox = false;
  {
    RealBoxDriver driver([&](QWidget* box) {
      modalWasTheBox = QApplication::activeModalWidget() == box;
      // Space would click the focused button and the mouse click lands on its centre; both reach
      // the window while the box is open.
      QTest::keyClick(window, Qt::Key_Space);
      QTest::mouseClick(window, Qt::LeftButton, {}, buttonCentre);
    });
    ui::ShowMessage(&form, QStringLiteral("modal"));
  }
  EXPECT_TRUE(modalWasTheBox);
  // Neither input reached the button while the box was modal.
  EXPECT_EQ(form.clicks, 0);
  // Once the box is closed the same input reaches the window again.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::mouseClick(window, Qt::LeftButton, {}, buttonCentre);
  EXPECT_EQ(form.clicks, 1);
  form.hide();
}

TEST(RealBoxTest, ExceptionBoxOffersContinueAndCloseButNoMail) {
  SeenBox seen;
  // Starts at the opposite answer, so the test fails if the box does not return Continue.
  ui::BoxAnswer answer = ui::BoxAnswer::kCloseApplication;
  {
    RealBoxDriver driver([&](QWidget* box) { seen = Inspect(box); }, Qt::Key_Escape);
    answer = ui::ShowExceptionBox(nullptr, QStringLiteral("EInvalidOperation: out of range"));
  }
  // Closing with Escape gives the Continue answer.
  EXPECT_EQ(answer, ui::BoxAnswer::kContinueApplication);
  EXPECT_TRUE(seen.hasIcon);
  EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("Continue application"),
                                       QStringLiteral("Close application")}));
  EXPECT_TRUE(seen.text.contains(QStringLiteral("EInvalidOperation: out of range")));
}

}  // namespace
