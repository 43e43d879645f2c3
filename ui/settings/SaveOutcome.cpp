#include "ui/settings/SaveOutcome.h"

#include <QWidget>

#include "platform/Log.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/StringTable.h"

namespace ui {

SaveOutcome SaveOutcome::of(core::VECore& store) {
  std::string error;
  if (store.save(&error)) return {};
  return {error};
}

bool SaveOutcome::tell(QWidget* window, const QString& title, const QString& message) const {
  if (!failure) return false;
  platform::log("Save: the change was not saved (" + *failure + ")");
  if (window) AlertView::showMessage(*window, title, message, localized("OK"));
  return true;
}

}  // namespace ui
