#include "ui/VEIntroViewController.h"

#include "ui/ModelQueue.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"

namespace ui {

// The store holds its delegates weakly; this one hands each change to the GUI
// thread, where the summary, if it is still there, shows the new list.
class VEIntroViewController::StoreReports : public core::VECoreDelegate {
 public:
  explicit StoreReports(VEIntroViewController* intro) : _intro(intro) {}
  void itemDidChanged() override {
    auto* intro = _intro;
    onGuiThread(intro, [intro] { intro->itemDidChanged(); });
  }

 private:
  VEIntroViewController* const _intro;
};

VEIntroViewController::VEIntroViewController(std::shared_ptr<core::VECore> store, QWidget* parent)
    : VEDetailViewController(parent), _store(store ? std::move(store) : core::VECore::System()) {
  // Made once by the application, as the storyboard wakes it.
  setTitle(localized("Summary"));
}

VEIntroViewController::~VEIntroViewController() = default;

void VEIntroViewController::viewDidLoad() {
  _storeReports = std::make_shared<StoreReports>(this);
  if (_store) _store->addDelegate(_storeReports);
  VEDetailViewController::viewDidLoad();
}

void VEIntroViewController::viewWillAppear() {
  VEDetailViewController::viewWillAppear();
  itemDidChanged();
}

void VEIntroViewController::itemDidChanged() {
  if (auto selected = selectedChannel()) {
    selected->setFocused(false);
    setSelectedChannel(nullptr);
  }
  setDetailItem(_store ? _store->VirtualDevice() : nullptr);
  configureView();
}

void VEIntroViewController::viewDidAppear() {
  VEDetailViewController::viewDidAppear();
  NavigationStack* stack = navigationStack();
  const bool root = !stack || stack->rootScreen() == this;
  // The list belongs to the model's queue, which runs on a thread of its own in
  // the program.
  if (root && _store && onModelSync([this] { return _store->Items().empty(); }))
    performSegue(kSegueAddConnection);
}

}  // namespace ui
