/*
 * Lays the elements out as one strip of adjacent widths starting at 0 and scrolls the strip by a
 * single offset. Each element is drawn at its left minus the offset, and offsetFor gives the
 * offset that centres an element on the selection x. reloadData rebuilds the strip from the data
 * source, the width callback and the highlight hook. A drag moves the offset between the first and
 * last element's centring offsets and settles on the nearest element on release. Taps and wheel
 * steps jump through scrollToElement, which stores the selection and emits elementSelected.
 */
#include "ui/kit/HorizontalPicker.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "ui/kit/KitImage.h"

namespace ui {
namespace {

// A press must move at least 6 pixels before it counts as a drag; a smaller movement ends as a tap
// on release.
constexpr int kDragThreshold = 6;

}  // namespace

HorizontalPicker::HorizontalPicker(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  QFont bold = font();
  bold.setPixelSize(16);
  bold.setBold(true);
  setFont(bold);
}

void HorizontalPicker::setDataSource(std::function<int()> count, std::function<QString(int)> title) {
  _count = std::move(count);
  _title = std::move(title);
  reloadData();
}

void HorizontalPicker::setElementWidth(std::function<int(int)> width) {
  _width = std::move(width);
}

void HorizontalPicker::reloadData() {
  const int n = _count ? std::max(0, _count()) : 0;
  const QFontMetrics metrics(font());
  _elements.clear();
  _elements.reserve(n);
  int left = 0;
  for (int i = 0; i < n; ++i) {
    Element element;
    element.title = _title ? _title(i) : QString();
    // The width is at least 1 even when the callback returns 0 or less, so each left is strictly
    // greater than the one before. The default for a title 60 wide is 100.
    element.width = std::max(1, _width ? _width(i) : metrics.horizontalAdvance(element.title) + 40);
    element.left = left;
    element.marked = _hook ? _hook(i) : false;
    left += element.width;
    _elements.push_back(element);
  }
  // Keeps the selection inside the new count. With no elements it becomes -1 and the offset is
  // left as it was.
  if (_selected >= n) _selected = n - 1;
  if (_selected >= 0) _offset = offsetFor(_selected);
  update();
}

void HorizontalPicker::setTextColor(const QColor& color) {
  _text = color;
  update();
}

void HorizontalPicker::setSelectedTextColor(const QColor& color) {
  _selectedText = color;
  update();
}

void HorizontalPicker::setTextHighlightColor(const QColor& color) {
  _highlight = color;
  update();
}

void HorizontalPicker::setSelectedTextHighlightColor(const QColor& color) {
  _selectedHighlight = color;
  update();
}

void HorizontalPicker::setBackgroundColor(const QColor& color) {
  _background = color;
  update();
}

void HorizontalPicker::setSelectionPoint(QPoint point) {
  _selectionPointX = point.x();
  if (_selected >= 0) _offset = offsetFor(_selected);
  update();
}

void HorizontalPicker::setIndicatorPosition(IndicatorPosition position) {
  _indicator = position;
  update();
}

int HorizontalPicker::selectionX() const {
  return _selectionPointX >= 0 ? _selectionPointX : width() / 2;
}

qreal HorizontalPicker::offsetFor(int index) const {
  const Element& e = _elements[index];
  // Example: an element at left 100 and width 80, with selection x 160, gives an offset of 100 +
  // 40 - 160 = -20, which puts its centre at x 160.
  return e.left + e.width / 2.0 - selectionX();
}

qreal HorizontalPicker::clampOffset(qreal offset) const {
  if (_elements.isEmpty()) return 0;
  // Lefts increase, so the first element's centring offset is the lowest and the last one's the
  // highest. A drag therefore stops with an end element at the selection point.
  return std::clamp(offset, offsetFor(0), offsetFor(_elements.size() - 1));
}

int HorizontalPicker::nearestElement() const {
  int nearest = -1;
  qreal best = 0;
  const qreal point = selectionX() + _offset;
  for (int i = 0; i < _elements.size(); ++i) {
    const qreal distance = std::abs(_elements[i].left + _elements[i].width / 2.0 - point);
    if (nearest < 0 || distance < best) {
      nearest = i;
      best = distance;
    }
  }
  return nearest;
}

void HorizontalPicker::scrollToElement(int index) {
  if (index < 0 || index >= _elements.size()) return;
  _selected = index;
  _offset = offsetFor(index);
  update();
  emit elementSelected(index);
}

void HorizontalPicker::settle() {
  const int nearest = nearestElement();
  if (nearest >= 0) scrollToElement(nearest);
}

QString HorizontalPicker::title(int index) const {
  return index >= 0 && index < _elements.size() ? _elements[index].title : QString();
}

bool HorizontalPicker::isMarked(int index) const {
  return index >= 0 && index < _elements.size() && _elements[index].marked;
}

QRect HorizontalPicker::elementRect(int index) const {
  if (index < 0 || index >= _elements.size()) return {};
  const Element& e = _elements[index];
  return QRect(int(std::lround(e.left - _offset)), 0, e.width, height());
}

QColor HorizontalPicker::elementColor(int index) const {
  if (index < 0 || index >= _elements.size()) return {};
  // An element is drawn as selected only while the row rests on it. During a drag that brings
  // another element nearest, the selected one takes the plain colour.
  const bool selected = index == _selected && index == nearestElement();
  if (_elements[index].marked) return selected ? _selectedHighlight : _highlight;
  return selected ? _selectedText : _text;
}

void HorizontalPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), _background);
  painter.setFont(font());
  for (int i = 0; i < _elements.size(); ++i) {
    const QRect r = elementRect(i);
    if (r.right() < 0 || r.left() > width()) continue;
    painter.setPen(elementColor(i));
    painter.drawText(r, Qt::AlignCenter, _elements[i].title);
  }
  const int x = selectionX();
  if (_indicator & IndicatorTop) {
    const QPixmap top = kitImage("indicatorOnTop");
    const QSizeF size = QSizeF(top.size()) / top.devicePixelRatio();
    painter.drawPixmap(QPointF(x - size.width() / 2, 0), top);
  }
  if (_indicator & IndicatorBottom) {
    const QPixmap bottom = kitImage("indicator");
    const QSizeF size = QSizeF(bottom.size()) / bottom.devicePixelRatio();
    painter.drawPixmap(QPointF(x - size.width() / 2, height() - size.height()), bottom);
  }
}

void HorizontalPicker::mousePressEvent(QMouseEvent* event) {
  _pressed = true;
  _dragging = false;
  _pressX = event->position().x();
  _pressOffset = _offset;
}

void HorizontalPicker::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return;
  const qreal moved = event->position().x() - _pressX;
  if (!_dragging && std::abs(moved) < kDragThreshold) return;
  _dragging = true;
  // The offset moves against the pointer: dragging 30 pixels right lowers the offset by 30 and
  // brings earlier elements toward the selection point.
  _offset = clampOffset(_pressOffset - moved);
  update();
}

void HorizontalPicker::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed) return;
  _pressed = false;
  if (_dragging) {
    _dragging = false;
    settle();
    return;
  }
  const int x = int(event->position().x());
  for (int i = 0; i < _elements.size(); ++i) {
    // A tap picks the element whose span covers the release x. A release beyond the last element
    // selects nothing.
    if (elementRect(i).contains(x, elementRect(i).center().y())) {
      scrollToElement(i);
      return;
    }
  }
}

void HorizontalPicker::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // The axis with the larger delta decides. A negative step moves to the next element and a
  // positive one to the previous, one element per event whatever the step's size, clamped to the
  // ends; with no selection yet, the move starts from element 0.
  const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
  if (step == 0 || _elements.isEmpty()) return;
  const int from = _selected >= 0 ? _selected : 0;
  scrollToElement(std::clamp(from + (step < 0 ? 1 : -1), 0, int(_elements.size()) - 1));
  event->accept();
}

}  // namespace ui

namespace ui {

void HorizontalPicker::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The default selection point is the middle, which moves with the width.
  if (_selected >= 0 && !_pressed) _offset = offsetFor(_selected);
}

}  // namespace ui
