/*
 * Builds every bar item as a plain QAction and tags some with dynamic properties, so that a bar
 * can later tell a flexible space or an image item from an ordinary action by reading the property
 * back. The property names stay private here, so isFlexibleSpace and imageNameOf are the only ways
 * to read the tags.
 */
#include "ui/kit/BarItem.h"

#include <QFont>
#include <QIcon>

#include "ui/kit/KitImage.h"

namespace ui {
namespace {

const char* const kFlexibleSpace = "kitFlexibleSpace";
const char* const kImageName = "kitImageName";
const char* const kDoneStyle = "kitDoneStyle";

// Done has no image and yields an empty name, because makeSystemItem turns Done into a text item
// before it asks for one.
QString imageOf(SystemItem item) {
  switch (item) {
    case SystemItem::Camera:
      return "BarItemCamera";
    case SystemItem::Compose:
      return "BarItemCompose";
    case SystemItem::Search:
      return "BarItemSearch";
    case SystemItem::Bookmarks:
      return "BarItemBookmarks";
    case SystemItem::Play:
      return "BarItemPlay";
    case SystemItem::Pause:
      return "BarItemPause";
    case SystemItem::Stop:
      return "BarItemStop";
    case SystemItem::FastForward:
      return "BarItemFastForward";
    case SystemItem::Rewind:
      return "BarItemRewind";
    case SystemItem::Done:
      break;
  }
  return {};
}

}  // namespace

QAction* makeSystemItem(SystemItem item, QObject* parent) {
  if (item == SystemItem::Done) return makeDoneStyleItem(QObject::tr("Done"), parent);
  auto* action = new QAction(parent);
  action->setIcon(QIcon(kitImage(imageOf(item))));
  return action;
}

QAction* makeImageItem(const QString& imageName, QObject* parent) {
  auto* action = new QAction(parent);
  action->setIcon(QIcon(kitImage(imageName)));
  action->setProperty(kImageName, imageName);
  return action;
}

QAction* makeDoneStyleItem(const QString& title, QObject* parent) {
  auto* action = new QAction(title, parent);
  action->setProperty(kDoneStyle, true);
  QFont font = action->font();
  font.setBold(true);
  action->setFont(font);
  return action;
}

QAction* makeFlexibleSpace(QObject* parent) {
  auto* action = new QAction(parent);
  action->setProperty(kFlexibleSpace, true);
  return action;
}

// A null item, or an item that never got the tag, reads as false.
bool isFlexibleSpace(const QAction* item) {
  return item && item->property(kFlexibleSpace).toBool();
}

QString imageNameOf(const QAction* item) {
  return item ? item->property(kImageName).toString() : QString();
}

}  // namespace ui
