// Draws the tools' icon images into a folder: a table (a blue cylinder) with a green arrow
// pointing up. Run once by hand after changing the picture; the PNG files are kept in the
// repository: draw_icons <folder>.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// kProgram differs from kWindow only in an outline around the cylinder, a thicker arrow edge and a
// brighter arrow fill.
enum class Rendering { kWindow, kProgram };

QImage Draw(int size, Rendering rendering) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 48-unit grid; at 16 pixels the factor is 1/3, so the cylinder's
  // left edge at 4 lands at about 1.33 pixels.
  p.scale(size / 48.0, size / 48.0);

  // The table: a cylinder.
  const QRectF body(4, 10, 28, 30);
  // Dark at both sides and light in the middle, so the side reads as rounded.
  QLinearGradient side(body.topLeft(), body.topRight());
  side.setColorAt(0, QColor(30, 80, 170));
  side.setColorAt(0.5, QColor(80, 140, 230));
  side.setColorAt(1, QColor(25, 60, 140));
  QPainterPath cylinder;
  cylinder.moveTo(body.left(), body.top() + 4);
  cylinder.lineTo(body.left(), body.bottom() - 4);
  // Bottom half-ellipse of height 8, swept from 180 degrees through the bottom to the right side;
  // it starts at y 36, where the left edge ends.
  cylinder.arcTo(QRectF(body.left(), body.bottom() - 8, body.width(), 8), 180, 180);
  cylinder.lineTo(body.right(), body.top() + 4);
  cylinder.closeSubpath();
  p.setPen(rendering == Rendering::kProgram ? QPen(QColor(10, 30, 80), 1.5) : Qt::NoPen);
  p.setBrush(side);
  p.drawPath(cylinder);
  p.setBrush(QColor(150, 195, 250));
  // The lid is drawn after the side, so it covers the side path's straight top edge.
  p.drawEllipse(QRectF(body.left(), body.top(), body.width(), 8));
  // Record lines.
  p.setPen(QPen(QColor(200, 225, 255), 1.2));
  for (int y = 22; y <= 34; y += 6) p.drawLine(QPointF(8, y), QPointF(28, y));

  // The arrow: the table is brought up to date.
  QPainterPath arrow;
  // Tip at (36, 8); the head spans x 26 to 46 at y 22 and the shaft x 32 to 40 down to y 44.
  arrow.moveTo(36, 8);
  arrow.lineTo(46, 22);
  arrow.lineTo(40, 22);
  arrow.lineTo(40, 44);
  arrow.lineTo(32, 44);
  arrow.lineTo(32, 22);
  arrow.lineTo(26, 22);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0, 90, 0), rendering == Rendering::kProgram ? 2.0 : 1.0));
  p.setBrush(rendering == Rendering::kProgram ? QColor(40, 200, 40) : QColor(30, 170, 30));
  p.drawPath(arrow);
  p.end();
  // Converted back to unpremultiplied ARGB so the channel values read by the colour reductions are
  // not scaled by alpha.
  return image.convertToFormat(QImage::Format_ARGB32);
}

// 256 colours: Qt picks the palette; pixels under half opacity become the transparent entry.
QImage To256Colours(const QImage& argb) {
  QImage opaque = argb;
  for (int y = 0; y < opaque.height(); ++y) {
    // scanLine on the copy detaches it, so the caller's image is not changed; each line is a row
    // of QRgb values edited in place.
    auto* line = reinterpret_cast<QRgb*>(opaque.scanLine(y));
    for (int x = 0; x < opaque.width(); ++x)
      line[x] = qAlpha(line[x]) < 128 ? qRgba(0, 0, 0, 0)
                                      : qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
  }
  return opaque.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdAlphaDither);
}

// 16 colours: the classic VGA palette, fuchsia's entry standing for transparency.
QImage To16Colours(const QImage& argb) {
  const QList<QRgb> vga = {
      qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
      qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
      qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
      qRgb(0, 0, 255),     qRgba(0, 0, 0, 0), qRgb(0, 255, 255), qRgb(255, 255, 255)};
  QImage indexed(argb.size(), QImage::Format_Indexed8);
  indexed.setColorTable(vga);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb c = argb.pixel(x, y);
      // Entry 13 is the transparent one; pixels under half opacity keep it.
      int best = 13;
      if (qAlpha(c) >= 128) {
        int bestDistance = INT32_MAX;
        for (int i = 0; i < vga.size(); ++i) {
          // Skipped so no opaque pixel, even a black one, ever maps to transparency, whose RGB
          // equals entry 0's.
          if (i == 13) continue;
          const int dr = qRed(c) - qRed(vga[i]), dg = qGreen(c) - qGreen(vga[i]),
                    db = qBlue(c) - qBlue(vga[i]);
          const int distance = dr * dr + dg * dg + db * db;
          // Only a strictly smaller squared distance replaces the best, so a tie keeps the lower
          // index.
          if (distance < bestDistance) bestDistance = distance, best = i;
        }
      }
      indexed.setPixel(x, y, static_cast<uint>(best));
    }
  }
  return indexed;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Exits with 2 unless exactly one folder is given; a missing folder makes every save fail and
  // the run end with 1.
  if (argc != 2) return 2;
  const QDir out(QString::fromLocal8Bit(argv[1]));
  bool ok = true;
  auto save = [&](const QImage& image, const char* name) {
    // Every image is saved even after a failure; ok records whether all succeeded.
    ok = image.save(out.filePath(QLatin1String(name)), "PNG") && ok;
  };
  save(To256Colours(Draw(16, Rendering::kWindow)), "icon_16_256c.png");
  save(To256Colours(Draw(32, Rendering::kWindow)), "icon_32_256c.png");
  save(To256Colours(Draw(48, Rendering::kWindow)), "icon_48_256c.png");
  save(Draw(16, Rendering::kWindow), "icon_16_argb.png");
  save(Draw(24, Rendering::kWindow), "icon_24_argb.png");
  save(Draw(32, Rendering::kWindow), "icon_32_argb.png");
  save(Draw(48, Rendering::kWindow), "icon_48_argb.png");
  save(To256Colours(Draw(32, Rendering::kProgram)), "main_32_256c.png");
  save(To16Colours(Draw(48, Rendering::kProgram)), "main_48_16c.png");
  save(Draw(48, Rendering::kProgram), "main_48_argb.png");
  return ok ? 0 : 1;
}
