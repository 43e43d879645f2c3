#pragma once
// Bar items as the phone platform offers them: the system items (drawn from
// the kit's images), items that wrap a plain 32 by 32 image button, and the
// flexible space that a toolbar stretches to push its neighbours apart. Every
// item is a QAction; navigation bars and toolbars show it as a button that
// follows its text, icon, enabled and visible state.
//
// Threads: GUI thread only.
#include <QAction>
#include <QString>

namespace ui {

enum class SystemItem { Camera, Compose, Search, Bookmarks, Done, Play, Pause, Stop, FastForward, Rewind };

// A system item; `Done` is a text item titled "Done" in the done style.
QAction* makeSystemItem(SystemItem item, QObject* parent);
// An item shown as a plain button of 32 by 32 with the named image.
QAction* makeImageItem(const QString& imageName, QObject* parent);
// An item drawn in the done (emphasised) style, titled `title`.
QAction* makeDoneStyleItem(const QString& title, QObject* parent);

// The flexible space of a toolbar: a marker item that shows no button.
QAction* makeFlexibleSpace(QObject* parent);
bool isFlexibleSpace(const QAction* item);
// The named image of an image item (empty for any other item).
QString imageNameOf(const QAction* item);

}  // namespace ui
