// The tools' pictures: the window icon (caption bar and system menu) and the program's main icon
// (task-bar entry), each a set of seven images, 256-colour, 16-colour and 32-bit images with alpha,
// built into the program as resources. User-interface thread only (QIcon).
#ifndef UI_ICONS_H_
#define UI_ICONS_H_

#include <QIcon>
#include <QStringList>

namespace ui {

// Resource paths of the images, in the order of the icon's image list.
QStringList WindowIconImages();
QStringList MainIconImages();

QIcon WindowIcon();
QIcon MainIcon();

}  // namespace ui

#endif  // UI_ICONS_H_
