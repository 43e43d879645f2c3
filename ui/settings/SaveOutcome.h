#pragma once
// Whether a change to the connection store reached its archive, and telling the
// user when it did not: the list, the application's opened links and the
// settings form save this way after each change, so a change that holds only
// until the program ends is never reported as kept.
//
// Threads: `of` and `notTaken` on the model's main queue (or anywhere); `tell`
// on the GUI thread.
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "core/VECore.h"
#include "core/VEProfile.h"

class QWidget;

namespace ui {

// Why the data folder is not used, in the user's words: one sentence that
// names the folder refused.
QString folderRefusalText(const platform::FolderRefusal& refusal);

struct SaveOutcome {
  // Empty when the archive was written; otherwise why not (never a password).
  std::optional<core::SaveFailure> failure;

  bool saved() const { return !failure; }
  // Why the save failed, in the user's words; empty when it did not.
  QString reason() const;
  // Writes `store`'s archive; on the model's main queue.
  static SaveOutcome of(core::VECore& store);
  // Adds `profile` to `store`'s list and writes the archive; on the model's
  // main queue. A connection that could not be stored is not listed either:
  // it is taken back out and its device destroyed.
  static SaveOutcome ofAdded(core::VECore& store, const std::shared_ptr<core::VEProfile>& profile);
  // A change the model's queue did not take: nothing was changed or saved.
  static SaveOutcome notTaken() { return {core::SaveFailure{core::SaveFailure::Kind::NotTaken, {}, {}, {}}}; }
  // When the save failed: logs why and shows `message` titled `title` over
  // `window`, with the reason on the next line (only the log when there is no
  // window). True when it failed.
  bool tell(QWidget* window, const QString& title, const QString& message) const;
};

}  // namespace ui
