/*
 * Builds each box as a modal QDialog and sends every Show call through one presenter pointer that
 * ScopedBoxPresenter can swap. BoxDialog lays out an optional icon beside wrapped text above a
 * centred row of buttons, and records which button closed it. Esc or the close button give
 * Continue application for exception boxes and OK otherwise.
 */
#include "ui/boxes.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/application.h"

namespace ui {

namespace {

// A modal dialog with an optional icon beside the text and a centred row of buttons; the first
// button is the default one and Esc or the close button give the last one.
class BoxDialog : public QDialog {
 public:
  BoxDialog(const BoxRequest& request, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("box"));
    // CustomizeWindowHint with these hints leaves only the title, the system menu and the close
    // button: no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(request.title);
    setModal(true);

    // Falls back to the primary screen without a parent, and to a 1024x768 area when there is no
    // screen at all; this area sets both the wrap width and the centring.
    const QScreen* screen =
        parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect screenArea = screen ? screen->geometry() : QRect(0, 0, 1024, 768);

    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(false);
    text->setFont(QApplication::font("QMessageBox"));
    // Lines are wrapped to half the screen width, e.g. 960 px on a 1920 px screen; word wrap stays
    // off so the label keeps exactly those breaks.
    text->setText(WrapText(request.text, QFontMetrics(text->font()), screenArea.width() / 2));

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // SP_CustomBase stands for no icon, which is what message boxes get.
    QStyle::StandardPixmap iconKind = QStyle::SP_CustomBase;
    if (request.kind == BoxKind::kInformation) iconKind = QStyle::SP_MessageBoxInformation;
    if (request.kind == BoxKind::kException) iconKind = QStyle::SP_MessageBoxCritical;
    if (iconKind != QStyle::SP_CustomBase) {
      auto* icon = new QLabel(this);
      icon->setObjectName(QStringLiteral("icon"));
      const int extent = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
      icon->setPixmap(style()->standardIcon(iconKind, nullptr, this).pixmap(extent, extent));
      icon->setAlignment(Qt::AlignTop);
      row->addWidget(icon);
    }
    // Stretch factor 1 gives the text the row's spare width beside the icon.
    row->addWidget(text, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (request.kind == BoxKind::kException) {
      AddButton(buttons, "continue", tr("Continue application"), BoxAnswer::kContinueApplication);
      AddButton(buttons, "close", tr("Close application"), BoxAnswer::kCloseApplication);
    } else {
      AddButton(buttons, "ok", tr("OK"), BoxAnswer::kOk);
    }
    buttons->addStretch();
    // The first button added is the default, so Enter gives OK or Continue application; each
    // branch adds at least one button, so front() has an element.
    buttons_.front()->setDefault(true);
    escapeAnswer_ =
        request.kind == BoxKind::kException ? BoxAnswer::kContinueApplication : BoxAnswer::kOk;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 12);
    layout->setSpacing(18);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so adjustSize gives the final size
    // before centring.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    adjustSize();
    // For a 400x150 box on a 1920x1080 screen at the origin, the top-left corner is (760, 465).
    move(screenArea.x() + (screenArea.width() - width()) / 2,
         screenArea.y() + (screenArea.height() - height()) / 2);
  }

  BoxAnswer Answer() const { return answer_; }

  // Esc and the window's close button both end here.
  void reject() override {
    answer_ = escapeAnswer_;
    QDialog::reject();
  }

 private:
  void AddButton(QHBoxLayout* row, const char* name, const QString& caption, BoxAnswer answer) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QLatin1String(name));
    button->setMinimumWidth(75);
    // Each button stores its answer before accept(), so Answer() after exec() tells which one was
    // pressed.
    connect(button, &QPushButton::clicked, this, [this, answer] {
      answer_ = answer;
      accept();
    });
    row->addWidget(button);
    buttons_.push_back(button);
  }

  std::vector<QPushButton*> buttons_;
  BoxAnswer answer_ = BoxAnswer::kOk;
  BoxAnswer escapeAnswer_ = BoxAnswer::kOk;
};

class DialogPresenter : public BoxPresenter {
 public:
  BoxAnswer Present(const BoxRequest& request, QWidget* parent) override {
    BoxDialog dialog(request, parent);
    // exec() runs a nested event loop and returns only once the dialog has closed.
    dialog.exec();
    // Give the focus back to the window that opened the box.
    if (parent) parent->activateWindow();
    return dialog.Answer();
  }
};

DialogPresenter realPresenter;
// The real presenter is used unless a ScopedBoxPresenter is alive.
BoxPresenter* currentPresenter = &realPresenter;

}  // namespace

void ShowMessage(QWidget* parent, const QString& text) {
  currentPresenter->Present({BoxKind::kMessage, ApplicationTitle(), text}, parent);
}

void ShowInformation(QWidget* parent, const QString& text) {
  currentPresenter->Present({BoxKind::kInformation, QStringLiteral("Information"), text}, parent);
}

BoxAnswer ShowExceptionBox(QWidget* parent, const QString& text) {
  return currentPresenter->Present(
      {BoxKind::kException, ApplicationTitle() + QStringLiteral(" - application error"), text},
      parent);
}

ScopedBoxPresenter::ScopedBoxPresenter(BoxPresenter& presenter) : previous_(currentPresenter) {
  currentPresenter = &presenter;
}

ScopedBoxPresenter::~ScopedBoxPresenter() {
  currentPresenter = previous_;
}

// Each paragraph is split at spaces; a word joins the line while the joined text fits, else the
// line is emitted and the word starts the next one. With words 40 px wide, a 5 px space and
// maxWidth 100, "a b c" gives "a b" (85 px), then "c".
QString WrapText(const QString& text, const QFontMetrics& metrics, int maxWidth) {
  QStringList out;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '))) {
      if (line.isEmpty()) {
        line = word;
        continue;
      }
      const QString longer = line + QLatin1Char(' ') + word;
      if (metrics.horizontalAdvance(longer) <= maxWidth) {
        line = longer;
      } else {
        out << line;
        line = word;
      }
    }
    // The last line of each paragraph is emitted even when empty, so blank lines survive the join.
    out << line;
  }
  return out.join(QLatin1Char('\n'));
}

}  // namespace ui
