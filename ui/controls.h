// The controls that the forms place at stored positions: TLabel, TProgressBar and TButton. Each is
// created with its form, an object name (the designer's name, e.g. "lblRecNo"), its bounds in the
// client area and, where it has one, a caption. The form owns them. A change of caption or
// position marks only what it changes as pending; TForm::PaintPendingNow paints it. User-interface
// thread only.
#ifndef UI_CONTROLS_H_
#define UI_CONTROLS_H_

#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <functional>

#include "ui/form.h"

// A caption that sizes itself to its text, never wraps (a line feed starts a new line) and keeps
// its top-left corner. The text is laid out once per caption or font; that one layout gives the
// size and is what the label paints.
class TLabel : public QWidget {
 public:
  TLabel(TForm* owner, const char* name, const QRect& bounds, const QString& caption);

  void SetCaption(const QString& caption);
  QString Caption() const { return caption_; }

  QSize sizeHint() const override { return textSize_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // Lays out caption_ in the current font, marks the label for painting and resizes it when the
  // text's size changed.
  void LayOut();

  TForm* owner_;
  QString caption_;
  QTextLayout layout_;
  QSize textSize_;
};

// A horizontal, segmented progress bar whose range and position are 32-bit signed integers,
// 0 to 100 at position 0 when created. It shows no text and takes no keyboard focus. A new
// position marks the bar for painting only where a segment appears or goes.
class TProgressBar : public QWidget {
 public:
  TProgressBar(TForm* owner, const char* name, const QRect& bounds);

  // Throws EInvalidOperation("TProgressBar property out of range") when `max` is below the
  // minimum; the range is then unchanged. The position is kept within the new range.
  void SetMax(int max);
  int Max() const { return max_; }
  int Min() const { return min_; }
  // A position outside the range is clamped to it.
  void SetPosition(int position);
  int Position() const { return position_; }

  // Segments of the bar that the position fills (a segment is drawn once the position reaches
  // into it; the bar is full at the maximum).
  int FilledSegments() const { return filled_; }

  static constexpr int kSegmentWidth = 6;
  static constexpr int kSegmentPitch = 8;  // segment and the gap to the next one

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QRect Groove() const { return rect().adjusted(2, 2, -2, -2); }
  QRect SegmentsRect(int from, int to) const;  // segments [from, to) within the groove
  int SegmentsFor(int position) const;
  void Refill();

  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int filled_ = 0;
};

// A push button that takes the keyboard focus; a click, Enter or Space raises OnClick inside the
// crash reporter's guard. Esc does nothing.
class TButton : public QPushButton {
 public:
  TButton(TForm* owner, const char* name, const QRect& bounds, const QString& caption);

  TForm::Handler OnClick;
};

#endif  // UI_CONTROLS_H_
