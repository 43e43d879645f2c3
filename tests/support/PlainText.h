#pragma once
// Texts from devices and files are shown as plain text: a name written as
// markup shows its characters at the label's own size, never a 90-pixel letter.
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

namespace testsupport {

// A name that, read as markup, draws a 90-pixel "X".
inline QString markupName() {
  return QStringLiteral(R"(<p style="font-size:90px">X</p>)");
}

// The labels under `root` that show `markupName()` (or the start of it, when
// elided).
inline QList<QLabel*> labelsShowingMarkup(const QWidget& root) {
  QList<QLabel*> found;
  for (auto* label : root.findChildren<QLabel*>())
    if (label->text().contains(QStringLiteral("<p style="), Qt::CaseInsensitive)) found << label;
  return found;
}

// The height a label asks for to show its text: a few lines at most for plain
// text, more than 90 pixels when it obeys the markup.
inline bool rendersAsPlainText(const QLabel& label) {
  return label.sizeHint().height() < 90;
}

}  // namespace testsupport
