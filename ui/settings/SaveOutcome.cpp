#include "ui/settings/SaveOutcome.h"

#include <QWidget>
#include <algorithm>

#include "platform/Log.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/StringTable.h"

namespace ui {

SaveOutcome SaveOutcome::of(core::VECore& store) {
  std::string error;
  if (store.save(&error)) return {};
  return {error};
}

SaveOutcome SaveOutcome::ofAdded(core::VECore& store, const std::shared_ptr<core::VEProfile>& profile) {
  auto& items = store.Items();
  items.push_back(profile);
  SaveOutcome outcome = of(store);
  if (outcome.saved()) return outcome;
  items.erase(std::remove(items.begin(), items.end(), profile), items.end());
  if (auto device = profile->Item()) device->destroy();
  return outcome;
}

bool SaveOutcome::tell(QWidget* window, const QString& title, const QString& message) const {
  if (!failure) return false;
  platform::log("Save: the change was not saved (" + *failure + ")");
  if (window) AlertView::showMessage(*window, title, message, localized("OK"));
  return true;
}

}  // namespace ui
