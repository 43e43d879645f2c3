#pragma once
// A length picker of two wheels, tens and units, each showing "0" to "9"; its
// value `selectedData` is the units plus ten times the tens, 1 to 99. When
// both wheels stand on 0 the units wheel moves to 1. It starts at 0 and 1
// (value 1). A wheel turns by a click on a digit or by the arrow keys; each
// change of the value is reported with `selectedDataChanged`.
//
// A component of its own: the playback selectors use horizontal pickers for
// the length.
//
// Threads: GUI thread only; the signal comes on it.
#include <QWidget>

class QListWidget;

namespace ui {

class PVTimeIntrvalPickerView : public QWidget {
  Q_OBJECT

 public:
  explicit PVTimeIntrvalPickerView(QWidget* parent = nullptr);

  int selectedData() const { return _selectedData; }
  QListWidget* tensWheel() const { return _dataOfDecimal; }
  QListWidget* unitsWheel() const { return _dataOfUint; }

 signals:
  void selectedDataChanged(int value);

 private:
  QListWidget* makeWheel();
  void wheelTurned();

  QListWidget* _dataOfDecimal;
  QListWidget* _dataOfUint;
  int _selectedData = 1;
};

}  // namespace ui
