#include "ui/viewer/VEIntroViewController.h"

#include "ui/kit/MergingRelay.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"
#include "ui/settings/ConnectionSaveJob.h"
#include "ui/settings/ModelQueue.h"
#include "ui/settings/UIConnectionConfigViewController.h"

namespace ui {

namespace {
enum class StoreReport { ItemsChanged };
}  // namespace

// The store holds its delegates weakly; this one is the summary's relay: it
// hands the changes to the GUI thread, where the summary, if it is still
// there, shows the new list. A change still waiting there stands for every
// later one: the summary shows the store as it is when it takes it.

class VEIntroViewController::StoreReports : public core::VECoreDelegate,
                                            public MergingRelay<VEIntroViewController, StoreReport> {
 public:
  using MergingRelay::MergingRelay;
  void itemDidChanged() override {
    postState(StoreReport::ItemsChanged, [](VEIntroViewController& intro) { intro.itemDidChanged(); });
  }
};

VEIntroViewController::VEIntroViewController(std::shared_ptr<core::VECore> store, QWidget* parent)
    : VEDetailViewController(parent),
      _store(store ? std::move(store) : core::VECore::System()),
      _storeReports(this) {
  // Made once by the application, as the storyboard wakes it.
  setTitle(localized("Summary"));
  // The form it opens stores into the connections it shows.
  addSegue(kSegueAddConnection, SegueKind::Push,
           [store = _store] { return new UIConnectionConfigViewController(store); });
}

VEIntroViewController::~VEIntroViewController() = default;

void VEIntroViewController::viewDidLoad() {
  // The store tells its delegates on the model's queue: the summary joins them there.
  if (_store) onModelSync([this] { _store->addDelegate(_storeReports.get()); });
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
  if (!root) return;
  // A save under way may store the first connection: the form opens again only
  // when it ends without one.
  for (ConnectionSaveJob* job : ConnectionSaveJob::running())
    connect(job, &ConnectionSaveJob::finished, this, [this](bool stored) {
      if (!stored) askForAConnectionWhenNoneIsStored();
    });
  // By itself the form opens once, at the first appearance: a user who left it
  // stays on the summary, with the list and its add button a tap away.
  if (_firstAppearanceSeen) return;
  _firstAppearanceSeen = true;
  askForAConnectionWhenNoneIsStored();
}

void VEIntroViewController::askForAConnectionWhenNoneIsStored() {
  NavigationStack* stack = navigationStack();
  if (stack && stack->topScreen() != this) return;
  if (!_store || !ConnectionSaveJob::running().empty()) return;
  // The list belongs to the model's queue, which runs on a thread of its own in
  // the program.
  if (onModelSync([this] { return _store->awaitsFirstConnection(); })) performSegue(kSegueAddConnection);
}

}  // namespace ui
