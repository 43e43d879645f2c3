// The viewer screen's set-up, layout, navigation, segues and appearance. Its
// toolbars are in VEDetailViewControllerPlayback.cpp, its actions on the
// channels in ...Actions.cpp, the reports and delegate calls it takes in
// ...Reports.cpp.
#include "ui/viewer/VEDetailViewController.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "core/Text.h"
#include "platform/Log.h"
#include "platform/NumberText.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BarItem.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/SegueRouter.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/TapRecognizer.h"
#include "ui/kit/Toolbar.h"
#include "ui/kit/UIPageControl.h"
#include "ui/playback/PVPlaybackControlViewController.h"
#include "ui/playback/PVPlaybackControlViewController2.h"
#include "ui/playback/PVPlaybackControlViewController_iPhone.h"
#include "ui/playback/PlaybackTimePickers.h"
#include "ui/settings/UIConnectionConfigViewController.h"
#include "ui/timeline/UITimeTrackView.h"
#include "ui/viewer/ChannelCommandQueue.h"
#include "ui/viewer/HelpmeController.h"
#include "ui/viewer/UIDeviceActionsViewController.h"
#include "ui/viewer/VEDetailViewControllerPrivate.h"

namespace ui {
using namespace viewer_internal;
namespace {

// Height of the time strip; layOut stacks the toolbar, the 20-high pager and this strip upward
// from the bottom edge.
constexpr int kTrackHeight = 40;

}  // namespace

VEDetailViewController::VEDetailViewController(QWidget* parent) : Screen(parent), _gui(this) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);

  // The grid is given the pager and reports to this screen as its delegate.
  _contentView = new UIDeviceView(this);
  _pager = new UIPageControl(this);
  _contentView->setPager(_pager);
  _contentView->setDeviceViewDelegate(this);
  _toolbarPlayback = new Toolbar(this);
  _openArchive = makeSystemItem(SystemItem::Bookmarks, this);
  _openArchive->setObjectName("openArchive");
  _openArchive2 = makeSystemItem(SystemItem::Bookmarks, this);
  _openArchive2->setObjectName("openArchive2");
  _actionButton = makeImageItem("Actions.png", this);
  _actionButton->setText(tr("Actions"));
  _actionButton->setObjectName("actionButton");
  _playSpeed = new QAction(this);
  _playSpeed->setObjectName("playSpeed");
  makePanels();
  _trackView = new UITimeTrackView(this);
  _trackView->setObjectName("trackView");

  // Taken once for the three playback segues and the actions segue: all open as kSegueDoPlayback
  // does, a popover on tablets and a push elsewhere.
  const SegueKind selectorKind = segueKind(kSegueDoPlayback);
  connect(_openArchive, &QAction::triggered, this, [this] { performSegue(kSegueDoPlayback, _openArchive); });
  // The second archive button opens the tablet selector on tablets and the phone selector
  // elsewhere.
  connect(_openArchive2, &QAction::triggered, this,
          [this] { performSegue(isTablet() ? kSegueDoPlayback2 : kSegueDoPlaybackPhone, _openArchive2); });
  connect(_actionButton, &QAction::triggered, this,
          [this] { performSegue(kSegueShowActions, _actionButton); });

  // Each factory makes a new destination screen every time its segue is performed.
  addSegue(kSegueDoPlayback, selectorKind, [] { return new PVPlaybackControlViewController; });
  addSegue(kSegueDoPlayback2, selectorKind, [] { return new PVPlaybackControlViewController2; });
  addSegue(kSegueDoPlaybackPhone, selectorKind, [] { return new PVPlaybackControlViewController_iPhone; });
  addSegue(kSegueShowActions, selectorKind, [] { return new UIDeviceActionsViewController; });
  addSegue(kSegueAddConnection, segueKind(kSegueAddConnection),
           [] { return new UIConnectionConfigViewController; });
  // Connecting a channel pushes a new viewer over this one; prepareForSegue hands it the channel
  // and the device.
  addSegue(kSegueConnectChannel, segueKind(kSegueConnectChannel), [] { return new VEDetailViewController; });
}

VEDetailViewController::~VEDetailViewController() {
  // removeFromParentViewController runs its teardown once (guarded by `_removed`), so this does
  // nothing when viewWillDisappear already ran it.
  removeFromParentViewController();
}

SegueKind VEDetailViewController::segueKind(const QString& identifier) {
  // Connecting a channel and adding a connection push on tablets too.
  if (identifier == kSegueConnectChannel || identifier == kSegueAddConnection) return SegueKind::Push;
  return isTablet() ? SegueKind::Popover : SegueKind::Push;
}

void VEDetailViewController::setDetailItem(const std::shared_ptr<core::Device>& device) {
  _detailItem = device;
  // Makes the next configureView send the selected channel back to live pictures.
  _needBackToLive = true;
}

// ---- set-up ---------------------------------------------------------------------

void VEDetailViewController::viewDidLoad() {
  // On phones the upright screen shows this hidden label in place of a title; sideways no title
  // view is set, here and in willRotateToOrientation.
  myHiddenTitleNameLabel = new QLabel(this);
  myHiddenTitleNameLabel->setTextFormat(Qt::PlainText);
  myHiddenTitleNameLabel->hide();
  _upright = orientationOf(size()) == Orientation::Upright;
  if (!isTablet()) setTitleView(_upright ? myHiddenTitleNameLabel : nullptr);

  _snapshot = makeSystemItem(SystemItem::Camera, this);
  _snapshot->setObjectName("snapshot");
  connect(_snapshot, &QAction::triggered, this, &VEDetailViewController::snapshot);
  _mail = makeSystemItem(SystemItem::Compose, this);
  _mail->setObjectName("mail");
  connect(_mail, &QAction::triggered, this, &VEDetailViewController::mail);
  _videoSize = makeSystemItem(SystemItem::Search, this);
  _videoSize->setObjectName("videoSize");
  connect(_videoSize, &QAction::triggered, this, &VEDetailViewController::videoSize);
  // Help is offered only when the display name differs from kEditionWithoutHelp; without it
  // `_helpMe` stays null and updateNavigatorBar leaves it out.
  if (QGuiApplication::applicationDisplayName() != QLatin1String(kEditionWithoutHelp)) {
    _helpMe = makeSystemItem(SystemItem::Bookmarks, this);
    _helpMe->setObjectName("helpMe");
    connect(_helpMe, &QAction::triggered, this, &VEDetailViewController::helpMe);
  }

  loadButton_Media_Set_A();
  allocMediaButtons();
  disableMediaButtons();
  // The buttons are made and disabled first; they are placed only when a channel is already
  // selected.
  if (_selectedChannel) placeMediaButtons();

  // For a recorder channel the device's reports go to a Reports relay kept here and removed in
  // removeFromParentViewController.
  if (auto maker = makerChannel(_selectedChannel)) {
    if (auto device = maker->Device()) {
      _reports = std::make_shared<Reports>(this, device);
      device->setDetegateToDetailView(_reports);
    }
    // The channel number is worked out on the GUI thread and copied into the task, which asks for
    // the recording mode on the device's queue.
    const int32_t number = platform::intValue(maker->ChannelID().value_or(""));
    runCommand(maker, [maker, number] { maker->checkRecordingMode(number); });
  }

  _ptzPanel->hide();
  _zoomPanel->hide();

  _tap = new TapRecognizer(_contentView);
  connect(_tap, &TapRecognizer::tapped, this, [this] { onTapped(); });

  _startFailureNotice = new NoticeOverlay(_contentView);
  _startFailureNotice->setObjectName("startFailureNotice");

  _alertWaiting = new AlertView(*this, localized("Loading"), QString());
  _loadingTimeout = new QTimer(this);
  _loadingTimeout->setSingleShot(true);
  connect(_loadingTimeout, &QTimer::timeout, this, [this] {
    // Does nothing once the alert is closed, so an answer that closed it first is not undone by a
    // late timeout.
    if (!_alertWaiting || !_alertWaiting->isShown()) return;
    platform::log("Viewer: no answer to the playback request; the wait ends");
    _alertWaiting->dismissWithClickedButtonIndex(0);
    // The request is given up: a late answer starts nothing behind the user's back.
    returnToLive(_selectedChannel);
  });
}

// ---- layout ---------------------------------------------------------------------

void VEDetailViewController::resizeEvent(QResizeEvent* event) {
  Screen::resizeEvent(event);
  layOut();
  const bool upright = orientationOf(size()) == Orientation::Upright;
  // The rotation hook runs only after load and only when the orientation really changed;
  // `_upright` keeps the last one for the next comparison.
  if (isViewLoaded() && upright != _upright) willRotateToOrientation(upright);
  _upright = upright;
  layoutPassIfNeeded();
}

void VEDetailViewController::showEvent(QShowEvent* event) {
  Screen::showEvent(event);
  layoutPassIfNeeded();
}

void VEDetailViewController::layoutPassIfNeeded() {
  // Hiding the navigation bar only changes the height: the screen lies under
  // the bar on the platform, so that is no layout pass of its own.
  if (isViewLoaded() && isVisible() && width() != _laidOutWidth) {
    // Recording the width first keeps one pass per width: shown at 1024 wide, a resize to 1024 by
    // 700 runs no pass, one to 768 wide runs one.
    _laidOutWidth = width();
    viewDidLayoutSubviews();
  }
}

void VEDetailViewController::layOut() {
  const int W = width(), H = height();
  const int toolbarTop = H - Toolbar::kHeight;
  _toolbarPlayback->setGeometry(0, toolbarTop, W, Toolbar::kHeight);
  const int pagerHeight = 20;
  _pager->setGeometry(0, toolbarTop - pagerHeight, W, pagerHeight);
  // With Toolbar::kHeight written h, the toolbar starts at H−h, the pager at H−h−20 and the strip
  // at H−h−60.
  const int trackTop = toolbarTop - pagerHeight - kTrackHeight;
  _trackView->setFrame(QRect(0, trackTop, W, kTrackHeight));
  // The grid ends where the strip begins: a tile keeps its progress bar near
  // its own lower edge, which would otherwise fall under the strip's time text
  // and the page dots.
  if (_contentView) _contentView->setGeometry(0, 0, W, std::max(0, trackTop));
  // The panels sit 8 above the strip, pan-tilt at the left and zoom at the right, each clamped at
  // 0 so a panel taller than the room left starts at the top.
  const int panelBottom = trackTop - 8;
  _ptzPanel->move(10, std::max(0, panelBottom - _ptzPanel->height()));
  _zoomPanel->move(std::max(0, W - 10 - _zoomPanel->width()),
                   std::max(0, panelBottom - _zoomPanel->height()));
  // Raised in this order, the toolbar lies over everything, the panels over the strip and pager,
  // and all of them over the grid.
  _pager->raise();
  _trackView->raise();
  _ptzPanel->raise();
  _zoomPanel->raise();
  _toolbarPlayback->raise();
}

void VEDetailViewController::viewDidLayoutSubviews() {
  configureView();
  // Stored after configureView has finished, so it reads true only once the grid is configured.
  _subViewLoadCompleted.store(true);
}

void VEDetailViewController::configureView() {
  if (!_contentView) return;
  UIDeviceView& grid = *_contentView;
  const auto device = _detailItem;
  const auto selected = _selectedChannel;
  const auto channels = device ? device->Channels() : std::vector<std::shared_ptr<core::Channel>>{};
  // A channel's index in the device's list; -1 when it is not there or there is no device.
  const auto indexOf = [&](const std::shared_ptr<core::Channel>& channel) -> int64_t {
    const auto found = std::find(channels.begin(), channels.end(), channel);
    return found == channels.end() ? -1 : int64_t(found - channels.begin());
  };

  grid.setUseFrameBackground(true);
  grid.setFrameInset(0.015f);
  grid.setDefaultOperationMode(1);
  // The page is set before setDevice, so the grid takes the device on the selected channel's page.
  if (selected && indexOf(selected) >= 0) grid.setCurrentPageIndex(indexOf(selected));
  grid.setDevice(device);
  // The grid reported a page while taking the device; the selection stays.
  _selectedChannel = selected;

  if (selected) {
    // Only with `_needBackToLive` (a new device): a Dynacolor channel's playback is stopped, a
    // maker channel returns to live; otherwise a playback under way is left running.
    if (dynacolorChannel(selected) && _needBackToLive) {
      stopDynacolorPlayback(selected);
    } else if (auto maker = makerChannel(selected); maker && _needBackToLive) {
      returnToLive(maker);
    }
    grid.setUseChannelController(true);
    // One tile per page with a selected channel, two by two without one.
    grid.setPortraitFrameCount(QSizeF(1, 1));
    grid.setLandscapeFrameCount(QSizeF(1, 1));
    grid.blur();
    // max with 0: a selected channel missing from the list pages to the first page.
    grid.pageTo(std::max<int64_t>(0, indexOf(selected)), false);
    grid.focus();
  } else {
    grid.setUseChannelController(false);
    grid.setPortraitFrameCount(QSizeF(2, 2));
    grid.setLandscapeFrameCount(QSizeF(2, 2));
    grid.blur();
    grid.pageTo(0, false);
    grid.focus();
  }

  _needBackToLive = false;
  // A page of one tile turns the channel controller off here; fnUpdateControllers below turns it
  // on again when the bar is shown.
  if (grid.PageItemCount() == 1) grid.setUseChannelController(false);
  updateNavigatorBar();
  if (_lastDynacolorPlaybackingChannel) {
    // Moved out so the channel is handled once; a later configureView finds none.
    auto channel = std::move(_lastDynacolorPlaybackingChannel);
    _lastDynacolorPlaybackingChannel.reset();
    if (auto maker = makerChannel(channel)) {
      returnToLive(maker);
    } else if (auto dynacolor = dynacolorChannel(channel)) {
      runCommand(dynacolor, [dynacolor] { dynacolor->stopPlayback(0); });
    }
  }
  // Each layout pass shows the bar; a tap hides it again.
  setNavigationBarHidden(false);
  fnUpdateControllers();
}

// ---- bar items and panels ----------------------------------------------------------------

void VEDetailViewController::fnUpdateControllers() {
  if (!_contentView) return;
  UIDeviceView& grid = *_contentView;
  // With several tiles per page the title is the summary, the panels and toolbar hide, and the
  // selected channel loses focus.
  if (grid.PageItemCount() != 1) {
    if (_selectedChannel) _selectedChannel->setFocused(false);
    setTitle(localized("Summary"));
    _ptzPanel->hide();
    _zoomPanel->hide();
    _toolbarPlayback->hide();
    return;
  }
  // Only a pushed viewer shows the channel's name as its title; an empty name becomes a single
  // space.
  if (!isRootOfStack() && _selectedChannel) {
    const QString name = QString::fromStdString(_selectedChannel->Name().value_or(""));
    setTitle(name.isEmpty() ? QStringLiteral(" ") : name);
  }
  const bool barShown = navigationBarShown();
  // The channel controller follows the bar: with the bar hidden it is off and the panels and
  // toolbar hide.
  grid.setUseChannelController(barShown);
  if (!barShown) {
    _ptzPanel->hide();
    _zoomPanel->hide();
    _toolbarPlayback->hide();
    return;
  }
  const auto device = grid.Device();
  const auto channels = device ? device->Channels() : std::vector<std::shared_ptr<core::Channel>>{};
  const int64_t page = grid.currentPageIndex();
  // For a page outside the channel list nothing changes: the panels keep their last visibility.
  if (channels.empty() || page < 0 || page >= int64_t(channels.size())) return;
  const auto& channel = channels[size_t(page)];
  // During playback the pan-tilt and zoom panels stay hidden; the playback toolbar follows the
  // channel's capability either way.
  if (_doingPlayback) {
    _ptzPanel->hide();
    _zoomPanel->hide();
  } else {
    _ptzPanel->setVisible(channel->CapableOf(core::kCapOpticalPanTiltSupport));
    _zoomPanel->setVisible(channel->CapableOf(core::kCapOpticalZoomSupport));
  }
  _toolbarPlayback->setVisible(channel->CapableOf(core::kCapScaleBasePlaybackSupport));
}

void VEDetailViewController::updateNavigatorBar() {
  QList<QAction*> items;
  if (_helpMe) items << _helpMe;
  items << _snapshot << _mail << _videoSize;
  // Actions shows only for a single tile, and then only for a device of fewer than two channels or
  // with no selection.
  if (_contentView && _contentView->PageItemCount() == 1) {
    const auto device = _selectedChannel ? _selectedChannel->Device() : nullptr;
    const bool camera = device && device->Channels().size() < 2;
    if (camera || !_selectedChannel) {
      // Enabled only for a channel that can pan-tilt or has kCapDoSupport; with no selection it
      // shows disabled.
      const bool enabled =
          _selectedChannel && (_selectedChannel->CapableOf(core::kCapOpticalPanTiltSupport) ||
                               _selectedChannel->CapableOf(core::kCapDoSupport));
      _actionButton->setEnabled(enabled);
      items << _actionButton;
    }
  }
  // Items made in viewDidLoad are null before it runs; removeAll drops them.
  items.removeAll(nullptr);
  setRightItems(items);
}

// ---- navigation --------------------------------------------------------------------------

void VEDetailViewController::onTapped() {
  // Flips the bar, shown to hidden or hidden to shown, then the panels follow it.
  setNavigationBarHidden(navigationBarShown());
  fnUpdateControllers();
}

void VEDetailViewController::navigator() {
  back();
}

void VEDetailViewController::back() {
  if (auto* stack = navigationStack(); stack && stack->topScreen() == this) stack->pop();
}

void VEDetailViewController::helpMe() {
  // Help opens modally as the root of a stack of its own, which its Done item closes.
  auto* help = new HelpmeController;
  auto* stack = new NavigationStack(help);
  presentModally(stack);
}

// ---- segues and popovers --------------------------------------------------------

bool VEDetailViewController::shouldPerformSegue(const QString&, const std::any&) {
  // An open popover takes the press: it is dismissed and no segue runs, so a second press on the
  // button closes what the first opened.
  if (_lastPopoverViewController) {
    forgetPopover(true);
    return false;
  }
  return true;
}

void VEDetailViewController::popoverControllerDidDismissPopover(Popover* popover) {
  // Only the popover opened last clears the pointer; a late report from an older one changes
  // nothing.
  if (popover == _lastPopoverViewController) _lastPopoverViewController = nullptr;
}

void VEDetailViewController::forgetPopover(bool dismiss) {
  // Cleared before the dismissal, so the dismissal's own report finds nothing left to clear.
  QPointer<Popover> popover = _lastPopoverViewController;
  _lastPopoverViewController = nullptr;
  if (dismiss && popover) popover->dismiss();
}

void VEDetailViewController::prepareTimeSelector(Segue& segue) {
  // A zero time point means no start chosen yet and goes to the selector as nullopt.
  const std::optional<platform::TimePoint> lastStart =
      _lastSelectedStartDate == platform::TimePoint{} ? std::nullopt : std::optional(_lastSelectedStartDate);
  auto maker = std::dynamic_pointer_cast<recorders::RyxNVRChannel>(_selectedChannel);
  const int number = maker ? std::atoi(core::orNull(maker->ChannelID()).c_str()) : 0;
  // At most one kind matches: the first selector gets only its popover and delegate, the other two
  // also the last choices and the channel, plus the number for maker channels.
  if (auto* dynacolor = qobject_cast<PVPlaybackControlViewController*>(segue.destination.data())) {
    dynacolor->setMyPopoverController(segue.popover);
    dynacolor->setPlaybackDelegate(this);
  } else if (auto* tablet = qobject_cast<PVPlaybackControlViewController2*>(segue.destination.data())) {
    tablet->setMyPopoverController(segue.popover);
    tablet->setPlaybackDelegate(this);
    tablet->setLastSelectedDateTime(lastStart);
    tablet->setLastSelectedTimeInterval(_lastSelectedTimeInterval);
    tablet->setCurrentDevice(_selectedChannel);
    if (PlaybackTimePickers::isMakerChannel(_selectedChannel)) tablet->setCurrentChannelNo(number);
  } else if (auto* phone = qobject_cast<PVPlaybackControlViewController_iPhone*>(segue.destination.data())) {
    phone->setMyPopoverController(segue.popover);
    phone->setPlaybackDelegate(this);
    phone->setLastSelectedDateTime(lastStart);
    phone->setLastSelectedTimeInterval(_lastSelectedTimeInterval);
    phone->setCurrentDevice(_selectedChannel);
    if (PlaybackTimePickers::isMakerChannel(_selectedChannel)) phone->setCurrentChannelNo(number);
  }
}

void VEDetailViewController::prepareForSegue(Segue& segue, const std::any& sender) {
  const QString& id = segue.identifier;
  if (id == kSegueDoPlayback || id == kSegueDoPlayback2 || id == kSegueDoPlaybackPhone ||
      id == kSegueShowActions) {
    // Phones have no popover; only a popover is remembered and watched.
    if (Popover* popover = segue.popover) {
      _lastPopoverViewController = popover;
      // A popover deleted before the report arrives reaches the handler as null.
      connect(popover, &Popover::dismissedByUser, this,
              [this, guarded = QPointer<Popover>(popover)] { popoverControllerDidDismissPopover(guarded); });
      connect(popover, &Popover::dismissed, this,
              [this, guarded = QPointer<Popover>(popover)] { popoverControllerDidDismissPopover(guarded); });
    }
    // Called for the actions segue too, where it matches none of the selector kinds.
    prepareTimeSelector(segue);
    if (auto* panel = qobject_cast<UIDeviceActionsViewController*>(segue.destination.data())) {
      panel->setPopoverController(segue.popover);
      const auto device = _contentView ? _contentView->Device() : nullptr;
      const auto channels = device ? device->Channels() : std::vector<std::shared_ptr<core::Channel>>{};
      const int64_t page = _contentView ? _contentView->currentPageIndex() : -1;
      // The panel gets the channel of the grid's current page; for a page outside the list it gets
      // none and its table stays empty.
      if (page >= 0 && page < int64_t(channels.size())) panel->setSelectedChannel(channels[size_t(page)]);
    }
    return;
  }
  if (id == kSegueConnectChannel) {
    auto* viewer = qobject_cast<VEDetailViewController*>(segue.destination.data());
    if (!viewer) return;
    // Only a sender holding a shared_ptr<Channel> hands over a channel; any other leaves the new
    // viewer with its own selection.
    if (auto* channel = std::any_cast<std::shared_ptr<core::Channel>>(&sender))
      viewer->setSelectedChannel(*channel);
    viewer->setDetailItem(_detailItem);
    // This viewer takes the new viewer's selection, so both refer to the same channel.
    _selectedChannel = viewer->selectedChannel();
    return;
  }
  if (id == kSegueAddConnection && segue.destination) {
    // Not looked up in the string table.
    segue.destination->setTitle("Add Connection");
    if (auto* form = qobject_cast<UIConnectionConfigViewController*>(segue.destination.data()))
      form->setConfiguration(QString());
  }
}

// ---- appearance -----------------------------------------------------------------

void VEDetailViewController::viewDidAppear() {
  // The grid is unfrozen on appearing and frozen again in viewDidDisappear.
  if (_contentView) _contentView->setFrozen(false);
}

void VEDetailViewController::viewWillDisappear() {
  forgetPopover(true);
  NavigationStack* stack = navigationStack();
  // Popped means the stack no longer lists this screen; a screen merely covered is still listed.
  const bool popped = stack && !stack->screens().contains(this);
  if (_contentView && _contentView->PageItemCount() == 1 && makerSource(_selectedChannel)) {
    // Covered (a selector pushed over it), the playback waits; left for good,
    // the recorder goes back to live pictures.
    if (popped) {
      returnToLive(_selectedChannel);
    } else {
      const auto source = makerSource(_selectedChannel);
      // The pause runs on the device's queue with the source captured now.
      runCommand(_selectedChannel, [source] { source->pausePlayback(0); });
    }
  }
  // Audio is turned off whether the screen is covered or popped.
  turnAllPlayAudioOff();
  // Popped from its stack. A window being torn down hides its screens too;
  // those are taken apart by their own teardown.
  if (popped) removeFromParentViewController();
}

void VEDetailViewController::viewDidDisappear() {
  if (_contentView) {
    _contentView->blur();
    _contentView->setFrozen(true);
  }
}

void VEDetailViewController::willRotateToOrientation(bool upright) {
  forgetPopover(true);
  if (!isTablet() && myHiddenTitleNameLabel) setTitleView(upright ? myHiddenTitleNameLabel : nullptr);
}

void VEDetailViewController::removeFromParentViewController() {
  // Runs once, from viewWillDisappear or from the destructor, whichever comes first.
  if (_removed) return;
  _removed = true;
  if (_reports) {
    // Reports already under way find the relay cleared.
    _reports->clear();
    // Only while the device still reports here: a later viewer may have taken it.
    if (auto device = _reports->device(); device && device->detegateToDetailView() == _reports) {
      device->setDetegateToDetailView(nullptr);
    }
    _reports.reset();
  }
  // This may run while the window hides its children (the screen leaving its
  // stack): the grid and the alert go on a later turn, unused from now on.
  if (_contentView) {
    // destroy takes the grid's sources now; the object itself is deleted on a later turn of the
    // event loop.
    _contentView->destroy();
    _contentView->deleteLater();
    _contentView = nullptr;
  }
  if (_alertWaiting) {
    _alertWaiting->deleteLater();
    _alertWaiting = nullptr;
  }
}

// ---- helpers --------------------------------------------------------------------

bool VEDetailViewController::isRootOfStack() const {
  NavigationStack* stack = navigationStack();
  // No stack counts as root, so a viewer outside any stack keeps the title it has.
  return !stack || stack->rootScreen() == this;
}

bool VEDetailViewController::navigationBarShown() const {
  NavigationStack* stack = navigationStack();
  // No stack counts as a shown bar.
  return stack ? !stack->isBarHidden() : true;
}

void VEDetailViewController::setNavigationBarHidden(bool hidden) {
  // Only a real change reaches the stack.
  if (NavigationStack* stack = navigationStack(); stack && stack->isBarHidden() != hidden) {
    stack->setBarHidden(hidden);
  }
}

// A screen starts a maker playback on the channel's shared source, not
// through the channel (whose own stop does nothing then): a source still in
// playback is told to stop, and goes back to live. A playback started through
// the channel is stopped there.
void VEDetailViewController::returnToLive(std::shared_ptr<core::Channel> channel) {
  // Cleared for any channel, also one of neither kind.
  _playbackChannel.reset();
  // A Dynacolor source is stopped through stopDynacolorPlayback, not through the queued task
  // below.
  if (dynacolorSource(channel)) {
    stopDynacolorPlayback(channel);
    showLive();
    return;
  }
  const auto maker = makerChannel(channel);
  // Neither kind: nothing is stopped and the display is left as it is.
  if (!maker) return;
  const auto source = makerSource(channel);
  // Both stops run in one task, so the channel's check and the source's mode check happen in order
  // on the device's queue; the screen shows live at once without waiting for them.
  runCommand(channel, [maker, source] {
    if (maker->isPlayback()) maker->stopPlayback(0);
    if (source && source->playMode() == recorders::RyxPlayMode::Playback) source->stopPlayback(0);
  });
  showLive();
}

void VEDetailViewController::showLive() {
  _doingPlayback = false;
  // The tile of the playback's channel, which need not be the one shown now.
  if (_contentView) {
    for (UIChannelScrollView* tile : _contentView->channelViews())
      if (tile->isDisplayPlayback()) tile->hidePlaybackProgressBar();
  }
  setMediaButton(_btn_playback_Play);
  disableMediaButtonsForApproTypeNVR();
  placeMediaButtons();
  fnUpdateControllers();
}

void VEDetailViewController::runCommand(const std::shared_ptr<core::Channel>& channel,
                                        std::function<void()> command) {
  // Every command this screen gives a channel goes to its device's serial queue, in the order
  // given.
  ChannelCommandQueue::run(channel, std::move(command));
}

}  // namespace ui
