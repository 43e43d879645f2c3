#pragma once
// A horizontally scrolling row of text elements with a selection point. The
// element nearest to the selection point once the row comes to rest is the
// selection, reported with `elementSelected`: after a drag, a tap on an element,
// a wheel step, and also when code scrolls the picker to an element.
//
// Labels: `reloadData` (run by `setDataSource` too) rebuilds the element labels,
// asking the highlight hook once per element. A marked element is drawn in the
// text highlight colour, or in the selected-text highlight colour while it is the
// selection and nearest to the selection point; an unmarked one in the text
// colour or the selected-text colour likewise. A selection indicator, the image
// "indicator" at the bottom edge and/or "indicatorOnTop" at the top edge, marks
// the selection point.
//
// Threads: GUI thread only; the sources, the hook and the signal are called on it.
#include <QColor>
#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>

namespace ui {

class HorizontalPicker : public QWidget {
  Q_OBJECT

 public:
  enum IndicatorPosition { NoIndicator = 0, IndicatorBottom = 1, IndicatorTop = 2, IndicatorBoth = 3 };

  explicit HorizontalPicker(QWidget* parent = nullptr);

  void setDataSource(std::function<int()> count, std::function<QString(int)> title);
  // The width of element `index`; by default its title's width in the font plus 40.
  void setElementWidth(std::function<int(int)> width);
  void setHighlightHook(std::function<bool(int)> hook) { _hook = std::move(hook); }
  void reloadData();

  void setTextColor(const QColor& color);
  void setSelectedTextColor(const QColor& color);
  void setTextHighlightColor(const QColor& color);
  void setSelectedTextHighlightColor(const QColor& color);
  void setBackgroundColor(const QColor& color);
  // In widget coordinates; only its x counts. By default the middle.
  void setSelectionPoint(QPoint point);
  void setIndicatorPosition(IndicatorPosition position);

  // Scrolls so that element `index` sits at the selection point and reports it.
  void scrollToElement(int index);
  int selectedIndex() const { return _selected; }
  int count() const { return _elements.size(); }
  QString title(int index) const;
  bool isMarked(int index) const;
  // Where element `index` is drawn now (widget coordinates).
  QRect elementRect(int index) const;
  // The colour element `index` is drawn in now.
  QColor elementColor(int index) const;

 signals:
  void elementSelected(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Element {
    QString title;
    int left = 0;
    int width = 0;
    bool marked = false;
  };

  int selectionX() const;
  int nearestElement() const;
  qreal offsetFor(int index) const;
  qreal clampOffset(qreal offset) const;
  void settle();

  std::function<int()> _count;
  std::function<QString(int)> _title;
  std::function<int(int)> _width;
  std::function<bool(int)> _hook;
  QVector<Element> _elements;
  QColor _text{128, 128, 128};
  QColor _selectedText{255, 255, 255};
  QColor _highlight{255, 53, 0};
  QColor _selectedHighlight{255, 53, 0};
  QColor _background{60, 60, 60};
  int _selectionPointX = -1;
  IndicatorPosition _indicator = IndicatorBottom;
  int _selected = -1;
  qreal _offset = 0;
  bool _pressed = false;
  bool _dragging = false;
  qreal _pressX = 0;
  qreal _pressOffset = 0;
};

}  // namespace ui
