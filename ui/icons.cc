/*
 * Lists the resource images of the two icons and builds each QIcon by adding every listed file in
 * list order.
 */
#include "ui/icons.h"

namespace ui {

namespace {

QIcon IconOf(const QStringList& images) {
  QIcon icon;
  for (const QString& image : images) icon.addFile(image);
  return icon;
}

}  // namespace

QStringList WindowIconImages() {
  // Three 256-colour images (16, 32, 48) then four 32-bit images (16, 24, 32, 48), the files
  // draw_icons writes with the window rendering.
  return {QStringLiteral(":/icons/icon_16_256c.png"), QStringLiteral(":/icons/icon_32_256c.png"),
          QStringLiteral(":/icons/icon_48_256c.png"), QStringLiteral(":/icons/icon_16_argb.png"),
          QStringLiteral(":/icons/icon_24_argb.png"), QStringLiteral(":/icons/icon_32_argb.png"),
          QStringLiteral(":/icons/icon_48_argb.png")};
}

// Four images are the window icon's own; the other three are renderings of their own.
QStringList MainIconImages() {
  return {QStringLiteral(":/icons/icon_16_256c.png"), QStringLiteral(":/icons/main_32_256c.png"),
          QStringLiteral(":/icons/icon_48_256c.png"), QStringLiteral(":/icons/main_48_16c.png"),
          QStringLiteral(":/icons/icon_16_argb.png"), QStringLiteral(":/icons/icon_24_argb.png"),
          QStringLiteral(":/icons/main_48_argb.png")};
}

// Each call builds a new QIcon from the resources; nothing is cached.
QIcon WindowIcon() {
  return IconOf(WindowIconImages());
}
QIcon MainIcon() {
  return IconOf(MainIconImages());
}

}  // namespace ui
