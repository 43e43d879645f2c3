#pragma once
// How a picture is placed in a view: stretched to the view, the whole picture
// inside the view (bars on two sides), or the view filled (the picture's edges
// cut off). Pictures are scaled to the view's size on the thread that delivers
// them, so the GUI thread only paints.
//
// Threads: plain functions, callable from any thread.
#include <QImage>
#include <QRect>
#include <QSize>

#include "platform/Image.h"

namespace ui {

enum class ContentMode { ScaleToFill, AspectFit, AspectFill };

// The rectangle a picture of `picture` size takes in `bounds` (it may reach
// beyond `bounds` for aspect fill).
QRectF placePicture(QSizeF picture, const QRectF& bounds, ContentMode mode);

// The picture scaled for a view of `target` device pixels, in the format the
// UI paints (QImage::Format_RGB32). A picture already at that size and in the
// native order (platform::PixelOrder::Xrgb32) is wrapped without a copy (the
// image holds the picture, whose pixels never change while held); any other is
// made a picture of its own. It is never made larger than the picture's own
// pixels: enlarging is left to painting, which touches only the visible part (a
// zoomed tile). Aspect fill cuts the picture's edges before scaling. A null
// image when there is nothing to scale.
QImage scalePicture(const platform::ImageRef& picture, QSize target, ContentMode mode);

// The size to make a whole picture of `picture` size so that `scalePicture`
// then shows it in `target` without scaling it again (for aspect fill, the
// size that covers `target`). Not limited to the picture's own size.
QSize wholePictureSize(QSize picture, QSize target, ContentMode mode);

}  // namespace ui
