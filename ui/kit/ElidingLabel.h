// A one-line label that ends a text too wide for it with "…" instead of
// cutting it mid-letter. `text()` keeps the whole text; only the painting is
// shortened. The text is plain text, never markup: it names devices. GUI thread
// only.
#pragma once

#include <QLabel>

namespace ui {

class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(QWidget* parent = nullptr);
  explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

  // The text as painted at the label's current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
