/*
 * Turns an image name into a base name by dropping any folder part and a trailing ".png" or
 * ".svg", in any letter case, and caches one pixmap per base name for the life of the process. On
 * a miss it renders the SVG from ":/images/" if one exists, otherwise it loads the PNG of that
 * name. A miss that finds neither is cached as a null pixmap, so it is logged only once. The name
 * list reduces each resource file to its base name in the same way.
 */
#include "ui/kit/KitImage.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include "platform/Log.h"

namespace ui {
namespace {

QString baseName(const QString& name) {
  const QString file = QFileInfo(name).fileName();
  const int dot = file.lastIndexOf('.');
  // The check dot > 0 keeps a bare ".png" whole. For example, "icons/Player Play.PNG" becomes
  // "Player Play", while "archive.tar" stays as it is.
  if (dot > 0 && (file.endsWith(".png", Qt::CaseInsensitive) || file.endsWith(".svg", Qt::CaseInsensitive))) {
    return file.left(dot);
  }
  return file;
}

QPixmap load(const QString& base) {
  const QString svg = ":/images/" + base + ".svg";
  if (QFileInfo::exists(svg)) {
    QSvgRenderer renderer(svg);
    const QSize size = renderer.defaultSize();
    if (!renderer.isValid() || size.isEmpty()) return {};
    // For example, an SVG with a default size of 24x24 rendered at ratio 2 fills 48x48 device
    // pixels. Once the ratio is set, it still reports 24x24 logical pixels.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
  }
  return QPixmap(":/images/" + base + ".png");
}

}  // namespace

QPixmap kitImage(const QString& name) {
  static QHash<QString, QPixmap> cache;
  const QString base = baseName(name);
  auto it = cache.find(base);
  if (it == cache.end()) {
    QPixmap pixmap = load(base);
    if (pixmap.isNull()) platform::log("Image not found: " + name.toStdString());
    // The null pixmap is stored as well, so later lookups of the same base name hit the cache and
    // do not log again.
    it = cache.insert(base, pixmap);
  }
  return *it;
}

QStringList kitImageNames() {
  QStringList names;
  for (const QString& file : QDir(":/images").entryList(QDir::Files, QDir::Name)) names << baseName(file);
  // An image that ships as both .svg and .png shows up twice before this call.
  names.removeDuplicates();
  return names;
}

}  // namespace ui
