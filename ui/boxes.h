// Modal boxes: the plain message box (captioned with the application title, no icon, one OK
// button), the information box ("Information", information icon, one OK button) and the crash
// reporter's exception box. Every box goes through one presenter: the real one shows a modal
// dialog during which no other window of the program takes input; a test installs its own with
// ScopedBoxPresenter and answers the boxes without showing them. User-interface thread only.
#ifndef UI_BOXES_H_
#define UI_BOXES_H_

#include <QString>

class QFontMetrics;
class QWidget;

namespace ui {

enum class BoxKind { kMessage, kInformation, kException };

// How the operator closed a box. Message and information boxes only have OK.
enum class BoxAnswer { kOk, kContinueApplication, kCloseApplication };

struct BoxRequest {
  BoxKind kind;
  QString title;
  QString text;
};

class BoxPresenter {
 public:
  virtual ~BoxPresenter() = default;
  // Shows the box modal over `parent` (may be null) and returns once the operator has closed it.
  virtual BoxAnswer Present(const BoxRequest& request, QWidget* parent) = 0;
};

// The plain message box: caption = application title; returns when the operator has closed it.
void ShowMessage(QWidget* parent, const QString& text);
// The information box: caption "Information", information icon.
void ShowInformation(QWidget* parent, const QString& text);
// The crash reporter's box; the text names the exception's class and message.
BoxAnswer ShowExceptionBox(QWidget* parent, const QString& text);

// Installs `presenter` for its lifetime and restores the previous one afterwards.
class ScopedBoxPresenter {
 public:
  explicit ScopedBoxPresenter(BoxPresenter& presenter);
  ScopedBoxPresenter(const ScopedBoxPresenter&) = delete;
  ScopedBoxPresenter& operator=(const ScopedBoxPresenter&) = delete;
  ~ScopedBoxPresenter();

 private:
  BoxPresenter* previous_;
};

// Breaks `text` between words so that no line is wider than `maxWidth`; a single word wider than
// that stays whole on its own line. Existing line breaks are kept.
QString WrapText(const QString& text, const QFontMetrics& metrics, int maxWidth);

}  // namespace ui

#endif  // UI_BOXES_H_
