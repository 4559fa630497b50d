#include "ui/controls.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>
#include <QtMath>
#include <algorithm>

#include "ui/crash_reporter.h"
#include "ui/exception.h"

namespace {

// Wider than any caption: lines break only at line feeds.
constexpr qreal kNoWrapWidth = 0x01000000;

}  // namespace

TLabel::TLabel(TForm* owner, const char* name, const QRect& bounds, const QString& caption)
    : QWidget(owner->Client()), owner_(owner) {
  setObjectName(QLatin1String(name));
  setFocusPolicy(Qt::NoFocus);
  // The label paints its own background, so that a new caption repaints the label alone and
  // not the form beneath it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::ManualWrap);
  layout_.setTextOption(option);
  // Keep the shaped text after the layout: painting draws it without shaping it again.
  layout_.setCacheEnabled(true);
  layout_.setFont(font());
  setGeometry(bounds);
  SetCaption(caption);
}

void TLabel::SetCaption(const QString& caption) {
  caption_ = caption;
  LayOut();
}

void TLabel::LayOut() {
  QString text = caption_;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout_.setText(text);
  // Lines one below the other with the font's leading between them, as text is set in a
  // rectangle; the label's size is the size of that text.
  const qreal leading = QFontMetricsF(layout_.font()).leading();
  qreal width = 0;
  qreal height = 0;
  layout_.beginLayout();
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    if (line.lineNumber() > 0) height += leading;
    line.setLineWidth(kNoWrapWidth);
    line.setPosition(QPointF(0, height));
    height += line.ascent() + line.descent();  // unrounded, as the lines are set
    width = std::max(width, line.naturalTextWidth());
  }
  layout_.endLayout();

  const QSize size(qCeil(width), qCeil(height));
  if (size != textSize_) {
    textSize_ = size;
    resize(size);
    owner_->ControlsChanged();
  }
  update();
}

void TLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().brush(QPalette::Window));
  painter.setPen(palette().color(foregroundRole()));
  layout_.draw(&painter, QPointF(0, 0));
}

void TLabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    layout_.setFont(font());
    LayOut();
  }
  QWidget::changeEvent(e);
}

namespace {

// Segments as the platform's bar draws them: green blocks on a light groove in a grey frame.
const QColor kFrameColour(0xbc, 0xbc, 0xbc);
const QColor kGrooveColour(0xe6, 0xe6, 0xe6);
const QColor kSegmentColour(0x06, 0xb0, 0x25);

}  // namespace

TProgressBar::TProgressBar(TForm* owner, const char* name, const QRect& bounds)
    : QWidget(owner->Client()) {
  setObjectName(QLatin1String(name));
  setFocusPolicy(Qt::NoFocus);
  // The bar paints every pixel of its rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setGeometry(bounds);
  owner->ControlsChanged();
}

void TProgressBar::SetMax(int max) {
  if (max < min_) throw EInvalidOperation(QStringLiteral("TProgressBar property out of range"));
  max_ = max;
  SetPosition(position_);
}

void TProgressBar::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  Refill();
}

int TProgressBar::SegmentsFor(int position) const {
  const int groove = Groove().width();
  if (groove <= 0 || max_ == min_) return 0;
  const qint64 pixels = (qint64{position} - min_) * groove / (qint64{max_} - min_);  // 0 to groove
  return static_cast<int>((pixels + kSegmentPitch - 1) / kSegmentPitch);
}

QRect TProgressBar::SegmentsRect(int from, int to) const {
  const QRect groove = Groove();
  return QRect(groove.left() + from * kSegmentPitch, groove.top(), (to - from) * kSegmentPitch,
               groove.height())
      .intersected(groove);
}

void TProgressBar::Refill() {
  const int filled = SegmentsFor(position_);
  if (filled == filled_) return;
  update(SegmentsRect(std::min(filled, filled_), std::max(filled, filled_)));
  filled_ = filled;
}

void TProgressBar::resizeEvent(QResizeEvent*) {
  filled_ = SegmentsFor(position_);
}

void TProgressBar::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  const QRect frame = rect();
  const QRect groove = Groove();
  painter.fillRect(frame, kFrameColour);
  painter.fillRect(frame.adjusted(1, 1, -1, -1), kGrooveColour);
  // Only the segments within the rectangle to paint.
  const QRect area = e->rect();
  const int first = std::max(0, (area.left() - groove.left()) / kSegmentPitch);
  const int last = std::min(filled_, (area.right() - groove.left()) / kSegmentPitch + 1);
  for (int i = first; i < last; ++i) {
    painter.fillRect(
        QRect(groove.left() + i * kSegmentPitch, groove.top(), kSegmentWidth, groove.height())
            .intersected(groove),
        kSegmentColour);
  }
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
