// A one-line label that ends a text too wide for it with "…" instead of
// cutting it mid-letter. `text()` keeps the whole text; only the painting is
// shortened. GUI thread only.
#pragma once

#include <QLabel>

namespace ui {

class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // The text as painted at the label's current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
