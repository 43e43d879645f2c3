/*
 * A two-wheel length picker: each wheel lists the digits 0 to 9, and any row change recomputes the
 * value as tens × 10 + units. When the result would be 0, the units wheel is forced to 1. Only
 * real changes of the value are reported.
 */
#include "ui/playback/PVTimeIntrvalPickerView.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalBlocker>

namespace ui {

PVTimeIntrvalPickerView::PVTimeIntrvalPickerView(QWidget* parent) : QWidget(parent) {
  auto* wheels = new QHBoxLayout(this);
  wheels->setContentsMargins(0, 0, 0, 0);
  _dataOfDecimal = makeWheel();
  _dataOfUint = makeWheel();
  wheels->addWidget(_dataOfDecimal);
  wheels->addWidget(_dataOfUint);
  // The wheels start at 0 and 1, which matches the initial `_selectedData` of 1.
  _dataOfDecimal->setCurrentRow(0);
  _dataOfUint->setCurrentRow(1);
  for (QListWidget* wheel : {_dataOfDecimal, _dataOfUint})
    connect(wheel, &QListWidget::currentRowChanged, this, [this] { wheelTurned(); });
}

QListWidget* PVTimeIntrvalPickerView::makeWheel() {
  auto* wheel = new QListWidget(this);
  for (int digit = 0; digit <= 9; ++digit) {
    auto* item = new QListWidgetItem(QString::number(digit), wheel);
    item->setTextAlignment(Qt::AlignCenter);
  }
  wheel->setSelectionMode(QAbstractItemView::SingleSelection);
  wheel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return wheel;
}

void PVTimeIntrvalPickerView::wheelTurned() {
  // A row of -1 (no row) counts as 0.
  const int tens = std::max(0, _dataOfDecimal->currentRow());
  int units = std::max(0, _dataOfUint->currentRow());
  if (tens == 0 && units == 0) {
    // There is no length 0.
    units = 1;
    // Blocking the signal keeps this forced move from calling `wheelTurned` again.
    const QSignalBlocker quiet(_dataOfUint);
    _dataOfUint->setCurrentRow(units);
  }
  const int value = tens * 10 + units;
  if (value == _selectedData) return;
  _selectedData = value;
  emit selectedDataChanged(value);
}

}  // namespace ui
