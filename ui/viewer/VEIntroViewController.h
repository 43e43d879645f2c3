#pragma once
// The summary screen: the viewer that fills the detail side of the split view
// on tablets for the whole life of the application. It shows every channel of
// every connection (the store's virtual device) two by two, with no channel
// selected; each appearance and each change of the connection list puts it
// back there. With an empty connection list at its first appearance it opens
// the settings form ("AddConnection") by itself, once: a user who leaves the
// form stays on the summary. A save from the form that ends without storing a
// connection opens the form again (a saved connection shows as it lands). It is the split view's delegate:
// the connection list always lives in the "Master" popover.
//
// Threads: GUI thread only. The summary joins the store's delegates on the
// model's queue, where the store tells them; the changes reach the summary
// through its relay on the GUI thread, never after the summary is deleted, and
// at most one waits there (the summary reads the store when it takes it).
#include <memory>

#include "core/VECore.h"
#include "ui/kit/MergingRelay.h"
#include "ui/viewer/VEDetailViewController.h"

namespace ui {

class VEIntroViewController : public VEDetailViewController {
  Q_OBJECT

 public:
  // `store`: the connection store to show (the application's single store when none).
  explicit VEIntroViewController(std::shared_ptr<core::VECore> store = nullptr, QWidget* parent = nullptr);
  ~VEIntroViewController() override;

  std::shared_ptr<core::VECore> store() const { return _store; }
  // VECoreDelegate, on the GUI thread.
  void itemDidChanged();

 protected:
  void viewDidLoad() override;
  void viewWillAppear() override;
  void viewDidAppear() override;

 private:
  class StoreReports;

  // Opens the settings form when the summary is on top, nothing is stored and
  // no save is under way.
  void askForAConnectionWhenNoneIsStored();

  std::shared_ptr<core::VECore> _store;
  OwnedRelay<StoreReports> _storeReports;
  bool _firstAppearanceSeen = false;
};

}  // namespace ui
