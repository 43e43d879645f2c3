#pragma once
// For the UI: a picture as a QImage over the same pixels, without copying. The
// QImage keeps the pixel buffer alive.
#include <QImage>

#include "platform/Image.h"

namespace platform {

QImage toQImage(const ImageRef& image);

}  // namespace platform
