/*
 * Turns a store's save result into a `SaveOutcome` and into user-facing text. `of` and `ofAdded`
 * write the archive and record any `SaveFailure`; `reason` and `folderRefusalText` word that
 * failure, and `tell` logs it and shows it over a window.
 */
#include "ui/settings/SaveOutcome.h"

#include <QWidget>
#include <algorithm>

#include "platform/Log.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/StringTable.h"

namespace ui {

QString folderRefusalText(const platform::FolderRefusal& refusal) {
  using Reason = platform::FolderRefusal::Reason;
  const QString path = QString::fromStdString(refusal.path);
  switch (refusal.reason) {
    case Reason::None:
      // No refusal has no sentence.
      return {};
    case Reason::NotNamed:
      return localized("FolderNotNamed");
    case Reason::NotAFolder:
      return StringTable::format(localized("FolderNotAFolder"), {path});
    case Reason::OtherUsersFolder:
      return StringTable::format(localized("FolderOfAnotherUser"), {path});
    case Reason::OtherUsersLink:
      return StringTable::format(localized("FolderLinkOfAnotherUser"), {path});
    case Reason::LinkToNothing:
      return StringTable::format(localized("FolderLinkToNothing"), {path});
    case Reason::OpenToOthers:
      return StringTable::format(localized("FolderOpenToOthers"), {path});
    case Reason::CannotMake:
      return StringTable::format(localized("FolderCannotBeMade"),
                                 {path, QString::fromStdString(refusal.detail)});
  }
  // Reached only for a value outside the listed reasons.
  return {};
}

SaveOutcome SaveOutcome::of(core::VECore& store) {
  core::SaveFailure failure;
  // `save` fills `failure` only when it returns false; success leaves the outcome empty.
  if (store.save(failure)) return {};
  return {failure};
}

QString SaveOutcome::reason() const {
  using Kind = core::SaveFailure::Kind;
  if (!failure) return {};
  switch (failure->kind) {
    case Kind::FolderRefused:
      return StringTable::format(localized("SaveFolderRefused"), {folderRefusalText(failure->folder)});
    case Kind::ArchiveKept:
      return StringTable::format(localized("SaveArchiveKept"), {QString::fromStdString(failure->path)});
    case Kind::WriteFailed:
      return StringTable::format(localized("SaveWriteFailed"), {QString::fromStdString(failure->detail)});
    case Kind::NotTaken:
      return localized("SaveNotTaken");
  }
  return {};
}

SaveOutcome SaveOutcome::ofAdded(core::VECore& store, const std::shared_ptr<core::VEProfile>& profile) {
  auto& items = store.Items();
  // The profile is pushed before saving so the archive written includes it.
  items.push_back(profile);
  SaveOutcome outcome = of(store);
  if (outcome.saved()) return outcome;
  // On failure the profile is taken back out, every copy of it, and its device destroyed, so the
  // list matches the archive.
  items.erase(std::remove(items.begin(), items.end(), profile), items.end());
  if (auto device = profile->Item()) device->destroy();
  return outcome;
}

bool SaveOutcome::tell(QWidget* window, const QString& title, const QString& message) const {
  if (!failure) return false;
  // The log gets the failure's own text, and the alert gets the worded reason on the line after
  // `message`.
  platform::log("Save: the change was not saved (" + failure->text() + ")");
  if (window) AlertView::showMessage(*window, title, message + "\n" + reason(), localized("OK"));
  return true;
}

}  // namespace ui
