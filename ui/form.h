// TForm: the base of a tool's one window. A derived form sets its caption, outer size and font,
// creates its controls at stored positions inside the client area and binds its handlers:
//
//   TForm1::TForm1() {
//     SetCaption("Update FILEDBF file");
//     SetOuterSize(419, 184);
//     label1 = new TLabel(this, "label1", {8, 16, 63, 16}, "File Name:");
//     OnActivate = [this](QObject* sender) { FormActivate(sender); };
//   }
//
// OnActivate is raised once per run, when the window first becomes the active window; it runs
// inside the crash reporter's guard. Close() asks the message loop to end and leaves the window on
// screen; the operator's close does the same and runs no handler. Controls keep their positions;
// when they no longer fit, the client area scrolls. User-interface thread only.
#ifndef UI_FORM_H_
#define UI_FORM_H_

#include <QFont>
#include <QSize>
#include <QWidget>
#include <functional>

class QScrollArea;

// Arial at a pixel height, as the form descriptions give fonts; resolves to Liberation Sans here.
QFont ArialFont(int pixelHeight);

class TForm : public QWidget {
 public:
  using Handler = std::function<void(QObject* sender)>;

  TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;
  ~TForm() override;

  // Raised once per run when the window first becomes active (not again after a box closes,
  // after switching programs or after minimise and restore).
  Handler OnActivate;

  void SetCaption(const QString& caption) { setWindowTitle(caption); }
  // Size of the window with its frame and caption bar, in pixels of the screen (a scaled screen
  // does not make the window larger). The frame is known only once the window is mapped; the
  // client size is corrected then.
  void SetOuterSize(int width, int height);
  QSize OuterSize() const { return outerSize_; }

  // The widget that holds the controls; controls pass the form and take this as their parent.
  QWidget* Client() const { return client_; }

  // Shows the window centred on the screen and makes it the active window.
  void ShowMainForm();

  // Asks the message loop to end once the running handler has returned; the window stays on
  // screen until the program ends. Calling it again does nothing more.
  void Close();
  bool CloseRequested() const { return closeRequested_; }

  // Paints every pending change of the window now, synchronously, without taking any other
  // message from the queue: only the regions that changed controls marked (a new caption, a new
  // segment of a bar), not the whole window.
  void PaintPendingNow();

  // Called by the controls when a control's size changed: the client area grows to hold every
  // control, so scroll bars appear where the window is too small.
  void ControlsChanged();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void FitOuterSizeAndCentre();

  QScrollArea* scroll_;
  QWidget* client_;
  QSize outerSize_;
  bool activated_ = false;
  bool closeRequested_ = false;
};

#endif  // UI_FORM_H_
