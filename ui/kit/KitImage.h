#pragma once
// The application's named images ("thumb.png", "Player Play.png", "indicator"),
// compiled in below ":/images/". A name is looked up without its extension, so
// an image may ship as SVG (drawn at the screen's pixel ratio) or PNG.
//
// Threads: GUI thread only (pixmaps).
#include <QPixmap>
#include <QString>

namespace ui {

// The image at its natural size; a null pixmap when no such image ships.
QPixmap kitImage(const QString& name);
// Every image name that ships, without extension, sorted.
QStringList kitImageNames();

}  // namespace ui
