#pragma once
// A vertical scroll area that the finger drags with kinetic scrolling and can
// pull past either end: the content then moves away from that edge and the gap
// shows the header image (above the content) or the footer image (below it),
// each at its natural height, its edge against the content's. On release the
// content springs back and the images are out of sight again: they lie beyond
// the resting scroll range.
//
// Pulling can be switched off (while rows are being reordered by dragging).
//
// Threads: GUI thread only.
#include <QScrollArea>

#include "ui/kit/StretchableImage.h"

namespace ui {

class PullEndsScrollArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit PullEndsScrollArea(QWidget* parent = nullptr);
  ~PullEndsScrollArea() override;

  void setHeader(const StretchableImage& image) { _header = image; }
  void setFooter(const StretchableImage& image) { _footer = image; }
  const StretchableImage& header() const { return _header; }
  const StretchableImage& footer() const { return _footer; }
  void setPullEnabled(bool enabled);
  // How far the content is pulled now: positive down (the header shows),
  // negative up (the footer shows), 0 at rest.
  int pulledBy() const;

 protected:
  bool event(QEvent* event) override;

 private:
  bool _pullEnabled = false;
  StretchableImage _header, _footer;
};

}  // namespace ui
