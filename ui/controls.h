// The controls that the forms place at stored positions: TLabel, TProgressBar and TButton. Each is
// created with its form, an object name (the designer's name, e.g. "lblRecNo"), its bounds in the
// client area and, where it has one, a caption. The form owns them. User-interface thread only.
#ifndef UI_CONTROLS_H_
#define UI_CONTROLS_H_

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <functional>

#include "ui/form.h"

// A caption that sizes itself to its text, never wraps and keeps its top-left corner.
class TLabel : public QLabel {
 public:
  TLabel(TForm* owner, const char* name, const QRect& bounds, const QString& caption);

  void SetCaption(const QString& caption);
  QString Caption() const { return text(); }

 private:
  TForm* owner_;
};

// A horizontal, segmented progress bar whose range and position are 32-bit signed integers,
// 0 to 100 at position 0 when created. It takes no keyboard focus.
class TProgressBar : public QProgressBar {
 public:
  TProgressBar(TForm* owner, const char* name, const QRect& bounds);

  // Throws EInvalidOperation("TProgressBar property out of range") when `max` is below the
  // minimum; the range is then unchanged. The position is kept within the new range.
  void SetMax(int max);
  int Max() const { return maximum(); }
  int Min() const { return minimum(); }
  // A position outside the range is clamped to it.
  void SetPosition(int position);
  int Position() const { return value(); }
};

// A push button that takes the keyboard focus; a click, Enter or Space raises OnClick inside the
// crash reporter's guard. Esc does nothing.
class TButton : public QPushButton {
 public:
  TButton(TForm* owner, const char* name, const QRect& bounds, const QString& caption);

  TForm::Handler OnClick;
};

#endif  // UI_CONTROLS_H_
