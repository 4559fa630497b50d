#include "ui/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/crash_reporter.h"
#include "ui/icons.h"

QFont ArialFont(int pixelHeight) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixelHeight);
  return font;
}

TForm::TForm() : scroll_(new QScrollArea(this)), client_(new QWidget) {
  // Caption-bar icon with the system menu and the close button; no minimise or maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowIcon(ui::WindowIcon());
  setFont(ArialFont(13));
  // The form's colour is the button face.
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  client_->setObjectName(QStringLiteral("client"));
  scroll_->setObjectName(QStringLiteral("scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setBackgroundRole(QPalette::Window);
  scroll_->setWidget(client_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
}

TForm::~TForm() = default;

void TForm::SetOuterSize(int width, int height) {
  outerSize_ = QSize(width, height);
  FitOuterSizeAndCentre();
}

void TForm::ShowMainForm() {
  FitOuterSizeAndCentre();
  show();
  raise();
  activateWindow();
}

void TForm::FitOuterSizeAndCentre() {
  if (outerSize_.isEmpty()) return;
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // The outer size is in pixels of the screen: on a screen scaled above 96 pixels per inch the
  // window keeps it while Qt scales the fonts and controls, which then scroll where they no longer
  // fit.
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  const QSize outer(qRound(outerSize_.width() / ratio), qRound(outerSize_.height() / ratio));
  const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
  const QSize client = outer - frame;
  if (size() != client) resize(client);
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}

void TForm::Close() {
  closeRequested_ = true;
  QCoreApplication::exit(0);
}

void TForm::PaintPendingNow() {
  // The request to paint what update() has marked, which the message loop would deliver later,
  // is delivered now: the window paints its pending region, nothing else, and no other event
  // runs.
  if (!isVisible()) return;
  QEvent request(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(this, &request);
}

void TForm::ControlsChanged() {
  const QRect used = client_->childrenRect();
  client_->setMinimumSize(std::max(0, used.right() + 1), std::max(0, used.bottom() + 1));
}

bool TForm::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::Show:
      // The window manager's frame is known only after mapping: fit the outer size then.
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (!activated_) FitOuterSizeAndCentre();
          },
          Qt::QueuedConnection);
      break;
    case QEvent::WindowActivate:
      if (!activated_) {
        activated_ = true;
        FitOuterSizeAndCentre();
        // Run the handler once Qt has finished activating the window.
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (OnActivate) ui::RunGuarded(this, [this] { OnActivate(this); });
            },
            Qt::QueuedConnection);
      }
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

void TForm::closeEvent(QCloseEvent* e) {
  // The operator's close ends the program like Close(): the window stays until the end.
  e->ignore();
  Close();
}
