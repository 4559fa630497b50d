#include "ui/controls.h"

#include "ui/crash_reporter.h"
#include "ui/exception.h"

TLabel::TLabel(TForm* owner, const char* name, const QRect& bounds, const QString& caption)
    : QLabel(owner->Client()), owner_(owner) {
  setObjectName(QLatin1String(name));
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(bounds);
  SetCaption(caption);
}

void TLabel::SetCaption(const QString& caption) {
  setText(caption);
  adjustSize();
  owner_->ControlsChanged();
}

namespace {

// Segments instead of a smooth bar; the Qt styles draw only smooth bars.
constexpr char kSegmentedStyle[] =
    "QProgressBar { border: 1px solid #bcbcbc; background: #e6e6e6; }"
    "QProgressBar::chunk { background-color: #06b025; width: 6px; margin: 1px; }";

}  // namespace

TProgressBar::TProgressBar(TForm* owner, const char* name, const QRect& bounds)
    : QProgressBar(owner->Client()) {
  setObjectName(QLatin1String(name));
  setOrientation(Qt::Horizontal);
  setTextVisible(false);
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(QLatin1String(kSegmentedStyle));
  setRange(0, 100);
  setValue(0);
  setGeometry(bounds);
  owner->ControlsChanged();
}

void TProgressBar::SetMax(int max) {
  if (max < minimum())
    throw EInvalidOperation(QStringLiteral("TProgressBar property out of range"));
  const int position = value();
  setMaximum(max);
  SetPosition(position);
}

void TProgressBar::SetPosition(int position) {
  setValue(std::clamp(position, minimum(), maximum()));
}

TButton::TButton(TForm* owner, const char* name, const QRect& bounds, const QString& caption)
    : QPushButton(caption, owner->Client()) {
  setObjectName(QLatin1String(name));
  setFocusPolicy(Qt::StrongFocus);
  // Outside a dialog a push button clicks on Enter only when it is an auto-default button.
  setAutoDefault(true);
  setGeometry(bounds);
  owner->ControlsChanged();
  connect(this, &QPushButton::clicked, this, [this, owner] {
    if (OnClick) ui::RunGuarded(owner, [this] { OnClick(this); });
  });
}
