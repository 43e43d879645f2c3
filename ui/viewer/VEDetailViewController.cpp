#include "ui/VEDetailViewController.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/Dispatch.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "recorders/duvo/DynaDuvoNVRChannel.h"
#include "recorders/duvo/DynacolorDuvoLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRChannel.h"
#include "ui/ChannelCommandQueue.h"
#include "ui/HelpmeController.h"
#include "ui/PVPlaybackControlViewController.h"
#include "ui/PVPlaybackControlViewController2.h"
#include "ui/PVPlaybackControlViewController_iPhone.h"
#include "ui/UIChannelScrollView.h"
#include "ui/UIChannelView.h"
#include "ui/UIConnectionConfigViewController.h"
#include "ui/UIDeviceActionsViewController.h"
#include "ui/UITimeTrackView.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BarItem.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/MailComposer.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/PhotoAlbum.h"
#include "ui/kit/Popover.h"
#include "ui/kit/SegueRouter.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/TapRecognizer.h"
#include "ui/kit/Toolbar.h"
#include "ui/kit/UIPageControl.h"

namespace ui {
namespace {

using recorders::DynacolorDuvoLiveVideoHttpStreamSource;
using recorders::DynaDuvoNVRChannel;
using recorders::RyxLiveVideoHttpStreamSource;
using recorders::RyxNVRChannel;

// A maker channel: one of the three maker recorder families.
std::shared_ptr<RyxNVRChannel> makerChannel(const std::shared_ptr<core::Channel>& channel) {
  return std::dynamic_pointer_cast<RyxNVRChannel>(channel);
}

std::shared_ptr<DynaDuvoNVRChannel> dynacolorChannel(const std::shared_ptr<core::Channel>& channel) {
  return std::dynamic_pointer_cast<DynaDuvoNVRChannel>(channel);
}

// The selected source: the secondary stream of the channel.
std::shared_ptr<RyxLiveVideoHttpStreamSource> makerSource(const std::shared_ptr<core::Channel>& channel) {
  return channel ? std::dynamic_pointer_cast<RyxLiveVideoHttpStreamSource>(channel->SecondaryVideoStream())
                 : nullptr;
}

std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> dynacolorSource(
    const std::shared_ptr<core::Channel>& channel) {
  return channel ? std::dynamic_pointer_cast<DynacolorDuvoLiveVideoHttpStreamSource>(
                       channel->SecondaryVideoStream())
                 : nullptr;
}

// A picture as a QImage over its pixels (no copy: valid while `picture` is held).
QImage wrap(const platform::ImageRef& picture) {
  return QImage(picture->pixels(), picture->width(), picture->height(), picture->bytesPerRow(),
                QImage::Format_RGBX8888);
}

uint64_t wholeSeconds(platform::TimePoint date) {
  const double seconds = platform::secondsSince1970(date);
  return seconds > 0 ? uint64_t(seconds) : 0;
}

// The integer value of a text as the platform reads it: an optional sign and
// the leading digits after blanks; 0 when there are none.
int32_t intValue(const core::OptString& text) {
  if (!text) return 0;
  const char* begin = text->c_str();
  char* end = nullptr;
  const long long value = std::strtoll(begin, &end, 10);
  return int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

constexpr int kTrackHeight = 40;
const char* const kPanelStyle = "background: rgba(0, 0, 0, 110); border-radius: 10px;";
const char* const kPanelButtonStyle =
    "QToolButton { color: white; background: rgba(255,255,255,40); border: 1px solid rgba(255,255,255,90);"
    " border-radius: 8px; font-size: 18px; font-weight: bold; }"
    "QToolButton:pressed { background: rgba(255,255,255,110); }";

}  // namespace

// The receiver the tied device holds (weakly), and the screen's relay for its
// reports: it takes only that device's reports and hands each one to the GUI
// thread, where the screen, if it has not left (`clear`) by then, acts on it.
class VEDetailViewController::Reports : public core::DeviceDelegate, public GuiRelay<VEDetailViewController> {
 public:
  Reports(VEDetailViewController* viewer, const std::shared_ptr<core::Device>& device)
      : GuiRelay(viewer), _device(device) {}

  std::shared_ptr<core::Device> device() const { return _device.lock(); }

  void deviceOnRecordOff(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnRecordOff(device, channel); });
  }
  void deviceOnRecAlways(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnRecAlways(device, channel); });
  }
  void deviceOnTimecode(const std::shared_ptr<core::Device>& device, int32_t channel,
                        uint64_t timecode) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnTimecode(device, channel, timecode); });
  }
  void deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>& device, int32_t channel,
                                 platform::TimePoint start, platform::TimePoint end) override {
    relay(device,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackStartPlay(device, channel, start, end); });
  }
  void deviceOnPlaybackStartPlayFail(const std::shared_ptr<core::Device>& device, int32_t channel,
                                     int reason) override {
    relay(device,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackStartPlayFail(device, channel, reason); });
  }
  void deviceOnPlaybackPlay(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackPlay(device, channel); });
  }
  void deviceOnPlaybackSpeed(const std::shared_ptr<core::Device>& device, int32_t channel,
                             int speed) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackSpeed(device, channel, speed); });
  }
  void deviceOnPlaybackPause(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackPause(device, channel); });
  }
  void deviceOnPlaybackStop(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackStop(device, channel); });
  }

 private:
  void relay(const std::shared_ptr<core::Device>& device,
             std::function<void(VEDetailViewController&)> report) {
    const auto tied = _device.lock();
    if (!tied || device != tied) return;
    post(std::move(report));
  }

  const std::weak_ptr<core::Device> _device;
};

VEDetailViewController::VEDetailViewController(QWidget* parent) : Screen(parent), _gui(this) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);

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

  const SegueKind selectorKind = segueKind(kSegueDoPlayback);
  connect(_openArchive, &QAction::triggered, this, [this] { performSegue(kSegueDoPlayback, _openArchive); });
  connect(_openArchive2, &QAction::triggered, this,
          [this] { performSegue(isTablet() ? kSegueDoPlayback2 : kSegueDoPlaybackPhone, _openArchive2); });
  connect(_actionButton, &QAction::triggered, this,
          [this] { performSegue(kSegueShowActions, _actionButton); });

  addSegue(kSegueDoPlayback, selectorKind, [] { return new PVPlaybackControlViewController; });
  addSegue(kSegueDoPlayback2, selectorKind, [] { return new PVPlaybackControlViewController2; });
  addSegue(kSegueDoPlaybackPhone, selectorKind, [] { return new PVPlaybackControlViewController_iPhone; });
  addSegue(kSegueShowActions, selectorKind, [] { return new UIDeviceActionsViewController; });
  addSegue(kSegueAddConnection, segueKind(kSegueAddConnection),
           [] { return new UIConnectionConfigViewController; });
  addSegue(kSegueConnectChannel, segueKind(kSegueConnectChannel), [] { return new VEDetailViewController; });
}

VEDetailViewController::~VEDetailViewController() {
  removeFromParentViewController();
}

SegueKind VEDetailViewController::segueKind(const QString& identifier) {
  if (identifier == kSegueConnectChannel || identifier == kSegueAddConnection) return SegueKind::Push;
  return isTablet() ? SegueKind::Popover : SegueKind::Push;
}

void VEDetailViewController::setDetailItem(const std::shared_ptr<core::Device>& device) {
  _detailItem = device;
  _needBackToLive = true;
}

VEDetailViewController::MediaItems VEDetailViewController::mediaItems() const {
  return {_media_Play, _media_Pause, _media_Stop, _media_FF, _media_RF, _flexibleBarButtonItem};
}

VEDetailViewController::MakerItems VEDetailViewController::makerItems() const {
  return {_btn_playback_Play, _btn_playback_Pause,   _btn_playback_StepNext,     _btn_playback_StepPrev,
          _btn_playback_FF,   _btn_playback_FR,      _btn_flexibleBarButtonItem, _btn_soundModeOff,
          _btn_soundModeOn,   _btn_recordingModeOff, _btn_recordingModeOn};
}

QAction* VEDetailViewController::playbackMediaItem() const {
  std::lock_guard lock(_mediaButtonMutex);
  return _btn_playback_media;
}

std::shared_ptr<core::Device> VEDetailViewController::reportingDevice() const {
  return _reports ? _reports->device() : nullptr;
}

// ---- set-up ---------------------------------------------------------------------

void VEDetailViewController::viewDidLoad() {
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
  if (QGuiApplication::applicationDisplayName() != QLatin1String(kEditionWithoutHelp)) {
    _helpMe = makeSystemItem(SystemItem::Bookmarks, this);
    _helpMe->setObjectName("helpMe");
    connect(_helpMe, &QAction::triggered, this, &VEDetailViewController::helpMe);
  }

  loadButton_Media_Set_A();
  allocMediaButtons();
  disableMediaButtons();
  if (_selectedChannel) placeMediaButtons();

  if (auto maker = makerChannel(_selectedChannel)) {
    if (auto device = maker->Device()) {
      _reports = std::make_shared<Reports>(this, device);
      device->setDetegateToDetailView(_reports);
    }
    const int32_t number = intValue(maker->ChannelID());
    runCommand(maker, [maker, number] { maker->checkRecordingMode(number); });
  }

  _ptzPanel->hide();
  _zoomPanel->hide();

  _tap = new TapRecognizer(_contentView);
  connect(_tap, &TapRecognizer::tapped, this, [this] { onTapped(); });

  _alertWaiting = new AlertView(*this, localized("Loading"), QString());
  _loadingTimeout = new QTimer(this);
  _loadingTimeout->setSingleShot(true);
  connect(_loadingTimeout, &QTimer::timeout, this, [this] {
    if (!_alertWaiting || !_alertWaiting->isShown()) return;
    platform::log("Viewer: no answer to the playback request; the wait ends");
    _alertWaiting->dismissWithClickedButtonIndex(0);
    // The request is given up: a late answer starts nothing behind the user's back.
    if (const auto source = makerSource(_selectedChannel))
      runCommand(_selectedChannel, [source] { source->stopPlayback(0); });
    playbackStartFailed();
  });
}

void VEDetailViewController::loadButton_Media_Set_A() {
  if (_btn_flexibleBarButtonItem) return;
  struct Button {
    QAction** field;
    const char* image;
    void (VEDetailViewController::*action)();
  };
  const Button buttons[] = {
      {&_btn_recordingModeOff, "RecordOff.png", &VEDetailViewController::changeRecordingMode},
      {&_btn_recordingModeOn, "RecordOn.png", &VEDetailViewController::changeRecordingMode},
      {&_btn_playback_Play, "Player Play.png", &VEDetailViewController::mediaPlayAction},
      {&_btn_playback_Pause, "Player Pause.png", &VEDetailViewController::mediaPlayAction},
      {&_btn_playback_StepNext, "Tracknext.png", &VEDetailViewController::stepNext},
      {&_btn_playback_StepPrev, "Trackprev.png", &VEDetailViewController::stepPrev},
      {&_btn_playback_FF, "Plus.png", &VEDetailViewController::fastForward},
      {&_btn_playback_FR, "Minus.png", &VEDetailViewController::fastReverse},
      {&_btn_soundModeOff, "SoundOff.png", &VEDetailViewController::changeSoundMode},
      {&_btn_soundModeOn, "SoundOn.png", &VEDetailViewController::changeSoundMode},
  };
  for (const Button& button : buttons) {
    QAction* item = makeImageItem(button.image, this);
    connect(item, &QAction::triggered, this, button.action);
    *button.field = item;
  }
  _btn_flexibleBarButtonItem = makeFlexibleSpace(this);
  _btn_speedDisplay = _playSpeed;
  _btn_speedDisplay->setText("1X");
  _btn_recordingMode = _btn_recordingModeOff;
  _btn_soundMode = _btn_soundModeOff;
  _btn_playback_media = _btn_playback_Play;
}

void VEDetailViewController::allocMediaButtons() {
  struct Item {
    QAction** field;
    SystemItem kind;
    void (VEDetailViewController::*action)();
  };
  const Item items[] = {
      {&_media_Play, SystemItem::Play, &VEDetailViewController::MediaPlayAction},
      {&_media_Pause, SystemItem::Pause, &VEDetailViewController::MediaPlayAction},
      {&_media_Stop, SystemItem::Stop, &VEDetailViewController::MediaPlayStop},
      {&_media_FF, SystemItem::FastForward, &VEDetailViewController::MediaPlayFF},
      {&_media_RF, SystemItem::Rewind, &VEDetailViewController::MediaPlayRF},
  };
  for (const Item& item : items) {
    QAction* action = makeSystemItem(item.kind, this);
    connect(action, &QAction::triggered, this, item.action);
    *item.field = action;
  }
  _media_MediaPlayAction = _media_Play;
  _flexibleBarButtonItem = makeFlexibleSpace(this);
}

void VEDetailViewController::makePanels() {
  auto makeButton = [this](QWidget* panel, const QString& text, void (VEDetailViewController::*action)()) {
    auto* button = new QToolButton(panel);
    button->setText(text);
    button->setStyleSheet(kPanelButtonStyle);
    button->setFixedSize(40, 40);
    connect(button, &QToolButton::clicked, this, action);
    return button;
  };
  _ptzPanel = new QWidget(this);
  _ptzPanel->setObjectName("ptzPanel");
  _ptzPanel->setAttribute(Qt::WA_StyledBackground);
  _ptzPanel->setStyleSheet(kPanelStyle);
  auto* grid = new QGridLayout(_ptzPanel);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(6);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2196"), &VEDetailViewController::ptLeftUp), 0, 0);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2191"), &VEDetailViewController::tiltUp), 0, 1);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2197"), &VEDetailViewController::ptRightUp), 0, 2);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2190"), &VEDetailViewController::panLeft), 1, 0);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u25CE"), &VEDetailViewController::ptReset), 1, 1);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2192"), &VEDetailViewController::panRight), 1, 2);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2199"), &VEDetailViewController::ptLeftDown), 2, 0);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2193"), &VEDetailViewController::tiltDown), 2, 1);
  grid->addWidget(makeButton(_ptzPanel, QStringLiteral("\u2198"), &VEDetailViewController::ptRightDown), 2,
                  2);
  _ptzPanel->adjustSize();

  _zoomPanel = new QWidget(this);
  _zoomPanel->setObjectName("zoomPanel");
  _zoomPanel->setAttribute(Qt::WA_StyledBackground);
  _zoomPanel->setStyleSheet(kPanelStyle);
  auto* column = new QVBoxLayout(_zoomPanel);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  column->addWidget(makeButton(_zoomPanel, "+", &VEDetailViewController::zoomIn));
  column->addWidget(makeButton(_zoomPanel, QStringLiteral("\u2212"), &VEDetailViewController::zoomOut));
  _zoomPanel->adjustSize();
}

// ---- layout ---------------------------------------------------------------------

void VEDetailViewController::resizeEvent(QResizeEvent* event) {
  Screen::resizeEvent(event);
  layOut();
  const bool upright = orientationOf(size()) == Orientation::Upright;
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
  const int trackTop = toolbarTop - pagerHeight - kTrackHeight;
  _trackView->setFrame(QRect(0, trackTop, W, kTrackHeight));
  // The grid ends where the strip begins: a tile keeps its progress bar near
  // its own lower edge, which would otherwise fall under the strip's time text
  // and the page dots.
  if (_contentView) _contentView->setGeometry(0, 0, W, std::max(0, trackTop));
  const int panelBottom = trackTop - 8;
  _ptzPanel->move(10, std::max(0, panelBottom - _ptzPanel->height()));
  _zoomPanel->move(std::max(0, W - 10 - _zoomPanel->width()),
                   std::max(0, panelBottom - _zoomPanel->height()));
  _pager->raise();
  _trackView->raise();
  _ptzPanel->raise();
  _zoomPanel->raise();
  _toolbarPlayback->raise();
}

void VEDetailViewController::viewDidLayoutSubviews() {
  configureView();
  _subViewLoadCompleted.store(true);
}

void VEDetailViewController::configureView() {
  if (!_contentView) return;
  UIDeviceView& grid = *_contentView;
  const auto device = _detailItem;
  const auto selected = _selectedChannel;
  const auto channels = device ? device->Channels() : std::vector<std::shared_ptr<core::Channel>>{};
  const auto indexOf = [&](const std::shared_ptr<core::Channel>& channel) -> int64_t {
    const auto found = std::find(channels.begin(), channels.end(), channel);
    return found == channels.end() ? -1 : int64_t(found - channels.begin());
  };

  grid.setUseFrameBackground(true);
  grid.setFrameInset(0.015f);
  grid.setDefaultOperationMode(1);
  if (selected && indexOf(selected) >= 0) grid.setCurrentPageIndex(indexOf(selected));
  grid.setDevice(device);
  // The grid reported a page while taking the device; the selection stays.
  _selectedChannel = selected;

  if (selected) {
    if (auto dynacolor = dynacolorChannel(selected); dynacolor && _needBackToLive) {
      runCommand(dynacolor, [dynacolor] { dynacolor->stopPlayback(0); });
      _media_MediaPlayAction = _media_Play;
      disableMediaButtons();
    } else if (auto maker = makerChannel(selected); maker && _needBackToLive) {
      runCommand(maker, [maker] { maker->stopPlayback(0); });
      setMediaButton(_btn_playback_Play);
      disableMediaButtonsForApproTypeNVR();
      placeMediaButtons();
    }
    grid.setUseChannelController(true);
    grid.setPortraitFrameCount(QSizeF(1, 1));
    grid.setLandscapeFrameCount(QSizeF(1, 1));
    grid.blur();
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
  if (grid.PageItemCount() == 1) grid.setUseChannelController(false);
  updateNavigatorBar();
  if (_lastDynacolorPlaybackingChannel) {
    auto channel = std::move(_lastDynacolorPlaybackingChannel);
    _lastDynacolorPlaybackingChannel.reset();
    if (auto maker = makerChannel(channel)) {
      runCommand(maker, [maker] { maker->stopPlayback(0); });
    } else if (auto dynacolor = dynacolorChannel(channel)) {
      runCommand(dynacolor, [dynacolor] { dynacolor->stopPlayback(0); });
    }
  }
  setNavigationBarHidden(false);
  fnUpdateControllers();
}

// ---- panels, bar items, toolbar -------------------------------------------------

void VEDetailViewController::fnUpdateControllers() {
  if (!_contentView) return;
  UIDeviceView& grid = *_contentView;
  if (grid.PageItemCount() != 1) {
    if (_selectedChannel) _selectedChannel->setFocused(false);
    setTitle(localized("Summary"));
    _ptzPanel->hide();
    _zoomPanel->hide();
    _toolbarPlayback->hide();
    return;
  }
  if (!isRootOfStack() && _selectedChannel) {
    const QString name = QString::fromStdString(_selectedChannel->Name().value_or(""));
    setTitle(name.isEmpty() ? QStringLiteral(" ") : name);
  }
  const bool barShown = navigationBarShown();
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
  if (channels.empty() || page < 0 || page >= int64_t(channels.size())) return;
  const auto& channel = channels[size_t(page)];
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
  if (_contentView && _contentView->PageItemCount() == 1) {
    const auto device = _selectedChannel ? _selectedChannel->Device() : nullptr;
    const bool camera = device && device->Channels().size() < 2;
    if (camera || !_selectedChannel) {
      const bool enabled =
          _selectedChannel && (_selectedChannel->CapableOf(core::kCapOpticalPanTiltSupport) ||
                               _selectedChannel->CapableOf(core::kCapDoSupport));
      _actionButton->setEnabled(enabled);
      items << _actionButton;
    }
  }
  items.removeAll(nullptr);
  setRightItems(items);
}

void VEDetailViewController::placeMediaButtons() {
  if (!_selectedChannel || !_toolbarPlayback) return;
  const auto maker = makerChannel(_selectedChannel);
  if (_doingPlayback && !maker) {
    _toolbarPlayback->setItems({_openArchive, _flexibleBarButtonItem, _media_RF, _media_MediaPlayAction,
                                _media_FF, _playSpeed, _flexibleBarButtonItem, _media_Stop});
  } else if (_doingPlayback) {
    std::lock_guard lock(_mediaButtonMutex);
    _toolbarPlayback->setItems({_openArchive2, _btn_flexibleBarButtonItem, _btn_playback_StepPrev,
                                _btn_playback_media, _btn_playback_StepNext, _btn_flexibleBarButtonItem,
                                _btn_playback_FR, _btn_speedDisplay, _btn_playback_FF});
  } else if (maker && makerSource(_selectedChannel)) {
    _btn_soundMode = maker->needPlayAudio() ? _btn_soundModeOn : _btn_soundModeOff;
    _toolbarPlayback->setItems(
        {_openArchive2, _btn_flexibleBarButtonItem, _btn_soundMode, _btn_recordingMode});
  } else {
    _toolbarPlayback->setItems({_openArchive, _btn_flexibleBarButtonItem});
  }
}

void VEDetailViewController::fnVisibleChannels(
    const std::function<void(const std::shared_ptr<core::Channel>&)>& block) {
  if (!_contentView) return;
  const auto device = _contentView->Device();
  if (!device) return;
  const auto channels = device->Channels();
  const int64_t n = _contentView->PageItemCount();
  const int64_t p = _contentView->currentPageIndex();
  const int64_t end = std::min<int64_t>(n * (p + 1), int64_t(channels.size()));
  for (int64_t i = std::max<int64_t>(0, n * p); i < end; ++i) block(channels[size_t(i)]);
}

std::vector<platform::ImageRef> VEDetailViewController::fnSnapshot() {
  std::vector<platform::ImageRef> pictures;
  fnVisibleChannels([&](const std::shared_ptr<core::Channel>& channel) {
    if (auto picture = channel->currentFrame()) pictures.push_back(std::move(picture));
  });
  return pictures;
}

void VEDetailViewController::showLoadingHud() {
  _gui->post([](VEDetailViewController& viewer) {
    if (!viewer._alertWaiting || viewer._alertWaiting->isShown()) return;
    viewer._alertWaiting->show();
    // The alert has no button: without a report it would never go.
    const auto timeout = platform::Timing::current()->delay("viewer.loadingTimeout",
                                                            platform::Duration(kLoadingTimeoutSeconds));
    viewer._loadingTimeout->start(std::chrono::milliseconds(int64_t(timeout.count() * 1000)));
  });
}

void VEDetailViewController::hideLoadingHud() {
  _gui->post([](VEDetailViewController& viewer) {
    if (!viewer._alertWaiting || !viewer._alertWaiting->isShown()) return;
    viewer._loadingTimeout->stop();
    viewer._alertWaiting->dismissWithClickedButtonIndex(0);
  });
}

void VEDetailViewController::setMediaButton(QAction* item) {
  std::lock_guard lock(_mediaButtonMutex);
  _btn_playback_media = item;
}

void VEDetailViewController::enableMediaButtons() {
  for (QAction* item : {_media_Play, _media_Pause, _media_Stop, _media_FF, _media_RF, _playSpeed}) {
    if (item) item->setEnabled(true);
  }
}

void VEDetailViewController::disableMediaButtons() {
  for (QAction* item : {_media_Play, _media_Pause, _media_Stop, _media_FF, _media_RF, _playSpeed}) {
    if (item) item->setEnabled(false);
  }
}

void VEDetailViewController::enableMediaButtonsForApproTypeNVR() {
  _btn_speedDisplay->setText("1X");
  for (QAction* item : {_btn_playback_Play, _btn_playback_Pause, _btn_playback_StepNext,
                        _btn_playback_StepPrev, _btn_speedDisplay, _btn_playback_FF, _btn_playback_FR}) {
    item->setEnabled(true);
  }
}

void VEDetailViewController::disableMediaButtonsForApproTypeNVR() {
  _btn_speedDisplay->setText("1X");
  for (QAction* item : {_btn_playback_Play, _btn_playback_Pause, _btn_playback_StepNext,
                        _btn_playback_StepPrev, _btn_speedDisplay, _btn_playback_FF, _btn_playback_FR}) {
    item->setEnabled(false);
  }
}

void VEDetailViewController::disableSpeedButton() {
  _btn_speedDisplay->setText("1X");
  _btn_playback_FF->setEnabled(false);
  _btn_playback_FR->setEnabled(false);
}

void VEDetailViewController::turnAllPlayAudioOff() {
  const auto maker = makerChannel(_selectedChannel);
  if (!maker) return;
  const auto device = maker->Device();
  if (!device) return;
  for (const auto& channel : device->Channels()) {
    if (auto each = makerChannel(channel)) each->setNeedPlayAudio(false);
  }
}

// ---- actions --------------------------------------------------------------------

void VEDetailViewController::onTapped() {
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
  auto* help = new HelpmeController;
  auto* stack = new NavigationStack(help);
  presentModally(stack);
}

void VEDetailViewController::changeRecordingMode() {
  const auto maker = makerChannel(_selectedChannel);
  if (!maker) return;
  const bool switchOn = _btn_recordingMode == _btn_recordingModeOff;
  _btn_recordingMode->setEnabled(false);
  runCommand(maker, [maker, switchOn] {
    if (switchOn) {
      maker->setRecordingAlways(0);
    } else {
      maker->setRecordingOff(0);
    }
  });
}

void VEDetailViewController::changeSoundMode() {
  const auto maker = makerChannel(_selectedChannel);
  if (!maker) return;
  const bool on = !maker->needPlayAudio();
  maker->setNeedPlayAudio(on);
  _btn_soundMode = on ? _btn_soundModeOn : _btn_soundModeOff;
  if (const auto device = maker->Device()) {
    for (const auto& channel : device->Channels()) {
      if (auto each = makerChannel(channel)) each->setNeedPlayAudio(on);
    }
  }
  placeMediaButtons();
}

void VEDetailViewController::snapshot() {
  static const PhotoAlbum album;
  fnVisibleChannels([this](const std::shared_ptr<core::Channel>& channel) {
    const auto picture = channel->currentFrame();
    if (!picture) return;
    // The album copies the picture now and encodes it on the global queue.
    std::weak_ptr<core::Channel> weak = channel;
    album.save(wrap(picture), this, [this, weak](const QString& error) {
      if (auto alive = weak.lock()) imageDidFinishSaving(error, alive);
    });
  });
}

void VEDetailViewController::imageDidFinishSaving(const QString& error,
                                                  const std::shared_ptr<core::Channel>& channel) {
  if (!error.isEmpty()) {
    onGuiThread(this, [this] {
      auto* alert =
          new AlertView(*this, localized("Warning"), localized("CannotAccessPhotoLibrary"), localized("OK"));
      alert->setDeleteOnDismiss(true);
      alert->show();
    });
    return;
  }
  if (!_contentView) return;
  for (UIChannelScrollView* tile : _contentView->channelViews()) {
    if (tile->channel() == channel) {
      showShutter(tile);
      return;
    }
  }
}

// The "camera" transition: the picture flashes white and fades back in half a second.
void VEDetailViewController::showShutter(UIChannelScrollView* tile) {
  QWidget* picture = tile->ChannelView();
  if (!picture) return;
  auto* flash = new QWidget(picture);
  flash->setObjectName("cameraTransition");
  flash->setAttribute(Qt::WA_TransparentForMouseEvents);
  flash->setAutoFillBackground(true);
  QPalette palette = flash->palette();
  palette.setColor(QPalette::Window, Qt::white);
  flash->setPalette(palette);
  flash->setGeometry(picture->rect());
  auto* opacity = new QGraphicsOpacityEffect(flash);
  flash->setGraphicsEffect(opacity);
  flash->show();
  flash->raise();
  auto* fade = new QPropertyAnimation(opacity, "opacity", flash);
  fade->setDuration(500);
  fade->setStartValue(0.9);
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, flash, &QObject::deleteLater);
  fade->start();
}

void VEDetailViewController::mail() {
  const QString noMailTitle = QStringLiteral("Snapshot & Mail");
  const QString noMailMessage =
      QStringLiteral("No mail account available!\r\nPlease setup a mail account before sending mail.");
  if (!MailComposer::canSendMail()) {
    AlertView::showMessage(*this, noMailTitle, noMailMessage, QStringLiteral("OK"));
    return;
  }
  // Copies taken now: a decoder reuses a picture's buffer once it is let go.
  std::vector<platform::ImageRef> pictures;
  for (const auto& picture : fnSnapshot()) pictures.push_back(picture->copy());
  const QString subject = StringTable::format(
      localized("SnapshotMailTitle"), {fnFormatTime(platform::now(), QStringLiteral("yyyy/MM/dd HH:mm:ss"))});
  QPointer<VEDetailViewController> guard(this);
  platform::globalQueue().async([guard, pictures = std::move(pictures), subject, noMailTitle, noMailMessage] {
    QList<MailComposer::Attachment> attachments;
    int position = 0;
    for (const auto& picture : pictures) {
      const auto jpeg = picture->encodeJpeg(80);
      ++position;
      attachments.push_back({QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size())),
                             QStringLiteral("image/jpeg"),
                             QStringLiteral("snapshot%1.jpg").arg(position, 2, 10, QLatin1Char('0'))});
    }
    onGuiThread(QCoreApplication::instance(), [guard, attachments, subject, noMailTitle, noMailMessage] {
      if (!guard) return;
      auto* composer = new MailComposer(guard);
      composer->compose(
          subject, attachments,
          [guard, composer, noMailTitle, noMailMessage](MailComposer::Result result, const QString&) {
            composer->deleteLater();
            if (!guard) return;
            if (result == MailComposer::Result::CannotMail) {
              AlertView::showMessage(*guard, noMailTitle, noMailMessage, QStringLiteral("OK"));
              return;
            }
            emit guard->mailHandedOver();
          });
    });
  });
}

void VEDetailViewController::videoSize() {
  if (_contentView) _contentView->toggleVideoSize();
}

// ---- maker playback toolbar -------------------------------------------------------

void VEDetailViewController::mediaPlayAction() {
  const auto source = makerSource(_selectedChannel);
  if (source) {
    if (playbackMediaItem() == _btn_playback_Play) {
      setMediaButton(_btn_playback_Pause);
      runCommand(_selectedChannel, [source] { source->resumePlayback(0); });
    } else {
      setMediaButton(_btn_playback_Play);
      runCommand(_selectedChannel, [source] { source->pausePlayback(0); });
    }
    _btn_speedDisplay->setText("1X");
  }
  placeMediaButtons();
}

void VEDetailViewController::stepNext() {
  if (const auto source = makerSource(_selectedChannel))
    runCommand(_selectedChannel, [source] { source->blockingStepNext(0); });
}

void VEDetailViewController::stepPrev() {
  if (const auto source = makerSource(_selectedChannel))
    runCommand(_selectedChannel, [source] { source->blockingStepPrev(0); });
}

namespace {

// The speed of a supported-speed entry: the text before its first "=",
// lower-cased, read as a leading decimal integer.
int32_t speedOfEntry(const std::string& entry) {
  const QString head = QString::fromStdString(entry.substr(0, entry.find('='))).toLower();
  switch (intValue(head.toStdString())) {
    case 2:
      return 2000;
    case 4:
      return 4000;
    case 8:
      return 8000;
    case 16:
      return 16000;
    case 32:
      return 32000;
    default:
      return 1000;
  }
}

}  // namespace

void VEDetailViewController::fastForward() {
  makerSpeedStep(+1);
}

void VEDetailViewController::fastReverse() {
  makerSpeedStep(-1);
}

// The supported speed next to the label's (after it forward, before it in
// reverse); nothing past either end or for a label that is no entry. The label
// changes only when the recorder reports the speed.
void VEDetailViewController::makerSpeedStep(int direction) {
  const auto source = makerSource(_selectedChannel);
  if (!source) return;
  const auto speeds = RyxLiveVideoHttpStreamSource::getSupportedSpeeds();
  const std::string label = _btn_speedDisplay->text().toStdString();
  const auto at = std::find(speeds.begin(), speeds.end(), label);
  if (at == speeds.end()) return;
  const int64_t next = int64_t(at - speeds.begin()) + direction;
  if (next < 0 || next >= int64_t(speeds.size())) return;
  const int32_t speed = speedOfEntry(speeds[size_t(next)]);
  runCommand(_selectedChannel, [source, speed] { source->blockingSpeed(speed, 0); });
}

// ---- Dynacolor-platform toolbar ---------------------------------------------------

void VEDetailViewController::MediaPlayAction() {
  const auto source = dynacolorSource(_selectedChannel);
  if (_media_MediaPlayAction == _media_Play) {
    _media_MediaPlayAction = _media_Pause;
    if (source) runCommand(_selectedChannel, [source] { source->resumePlayback(0); });
  } else {
    _media_MediaPlayAction = _media_Play;
    if (source) runCommand(_selectedChannel, [source] { source->pausePlayback(0); });
  }
  if (source) _playSpeed->setText("1X");
  placeMediaButtons();
}

void VEDetailViewController::MediaPlayStop() {
  if (const auto source = dynacolorSource(_selectedChannel))
    runCommand(_selectedChannel, [source] { source->stopPlayback(0); });
  disableMediaButtons();
  _media_MediaPlayAction = _media_Play;
  placeMediaButtons();
}

void VEDetailViewController::MediaPlayFF() {
  dynacolorSpeedStep(true);
}

void VEDetailViewController::MediaPlayRF() {
  dynacolorSpeedStep(false);
}

// The recorder answers the speed it chose (or nothing); its text shows on the label.
void VEDetailViewController::dynacolorSpeedStep(bool forward) {
  if (const auto source = dynacolorSource(_selectedChannel)) {
    QPointer<VEDetailViewController> guard(this);
    runCommand(_selectedChannel, [guard, source, forward] {
      const auto answer = forward ? source->ffPlayback(0) : source->rfPlayback(0);
      if (!answer) return;
      onGuiThread(QCoreApplication::instance(), [guard, text = QString::fromStdString(*answer)] {
        if (guard) guard->_playSpeed->setText(text);
      });
    });
  }
  placeMediaButtons();
}

// ---- pan-tilt-zoom ------------------------------------------------------------------

void VEDetailViewController::relativePanAll(float pan, float tilt, float zoom) {
  fnVisibleChannels([this, pan, tilt, zoom](const std::shared_ptr<core::Channel>& channel) {
    runCommand(channel, [channel, pan, tilt, zoom] { channel->relativePan(pan, tilt, zoom); });
  });
}

void VEDetailViewController::panLeft() {
  relativePanAll(-0.1f, 0, 0);
}
void VEDetailViewController::panRight() {
  relativePanAll(0.1f, 0, 0);
}
void VEDetailViewController::tiltUp() {
  relativePanAll(0, 0.1f, 0);
}
void VEDetailViewController::tiltDown() {
  relativePanAll(0, -0.1f, 0);
}
void VEDetailViewController::ptLeftUp() {
  relativePanAll(-0.1f, 0.1f, 0);
}
void VEDetailViewController::ptRightUp() {
  relativePanAll(0.1f, 0.1f, 0);
}
void VEDetailViewController::ptLeftDown() {
  relativePanAll(-0.1f, -0.1f, 0);
}
void VEDetailViewController::ptRightDown() {
  relativePanAll(0.1f, -0.1f, 0);
}
void VEDetailViewController::zoomIn() {
  relativePanAll(0, 0, 0.1f);
}
void VEDetailViewController::zoomOut() {
  relativePanAll(0, 0, -0.1f);
}

void VEDetailViewController::ptReset() {
  fnVisibleChannels([this](const std::shared_ptr<core::Channel>& channel) {
    runCommand(channel, [channel] { channel->resetPanTiltZoom(false); });
  });
}

// ---- playback requests --------------------------------------------------------------

void VEDetailViewController::playbackControlViewControllerDoPlaybackFromStartTime(
    PVPlaybackControlViewController*, platform::TimePoint start, platform::TimePoint end) {
  _gui->post([start, end](VEDetailViewController& viewer) { viewer.playbackFromStartTime(start, end); });
}

void VEDetailViewController::playbackFromStartTime(platform::TimePoint start, platform::TimePoint end) {
  _doingPlayback = true;
  _lastSelectedStartDate = start;
  _lastSelectedTimeInterval =
      int(std::lround(platform::secondsSince1970(end) - platform::secondsSince1970(start)));
  const auto source = dynacolorSource(_selectedChannel);
  if (!source) return;
  runCommand(_selectedChannel, [source, start, end] {
    source->stopPlayback(0);
    source->startPlayback(0, start, end);
  });
  _media_MediaPlayAction = _media_Pause;
  _playSpeed->setText("1X");
  enableMediaButtons();
  placeMediaButtons();
}

void VEDetailViewController::playbackControlViewController2StartPlay(PVPlaybackControlViewController2*,
                                                                     platform::TimePoint start,
                                                                     platform::TimePoint end, int inteval) {
  showLoadingHud();
  _doingPlayback = true;
  _lastSelectedStartDate = start;
  _lastSelectedTimeInterval = inteval;
  _btn_speedDisplay->setText("1X");
  disableMediaButtonsForApproTypeNVR();
  placeMediaButtons();
  const auto maker = makerChannel(_selectedChannel);
  if (const auto source = makerSource(maker)) {
    const int32_t channel = intValue(maker->ChannelID());
    runCommand(_selectedChannel, [source, channel, start, end] {
      source->stopPlayback(0);
      source->startPlayback(channel, start, end);
    });
  }
}

void VEDetailViewController::PVPlaybackController_StartPlay(platform::TimePoint start,
                                                            platform::TimePoint end, int inteval) {
  showLoadingHud();
  _doingPlayback = true;
  _lastSelectedStartDate = start;
  _lastSelectedTimeInterval = inteval;
  const auto maker = makerChannel(_selectedChannel);
  const auto source = makerSource(maker);
  if (!source) return;
  const int32_t channel = intValue(maker->ChannelID());
  runCommand(_selectedChannel, [source, channel, start, end] {
    source->stopPlayback(0);
    source->startPlayback(channel, start, end);
  });
  _media_MediaPlayAction = _media_Pause;
  _playSpeed->setText("1X");
  enableMediaButtons();
  placeMediaButtons();
}

void VEDetailViewController::playbackControlViewControllerDidFinish(PVPlaybackControlViewController*,
                                                                    QObject*) {
  closeSelector();
}

void VEDetailViewController::playbackControlViewController2PopOverDidFinish(PVPlaybackControlViewController2*,
                                                                            QObject*) {
  closeSelector();
}

void VEDetailViewController::PVPlaybackController_PopOverDidFinish(QObject*) {
  closeSelector();
}

// On phones the selector was pushed over this screen; on tablets it is in the popover.
void VEDetailViewController::closeSelector() {
  if (!isTablet()) {
    if (NavigationStack* stack = navigationStack(); stack && stack->topScreen() != this) stack->pop();
  }
  forgetPopover(true);
}

// ---- dates ------------------------------------------------------------------------

QString VEDetailViewController::getUTCFormatDate(platform::TimePoint date) {
  const auto seconds = int64_t(std::floor(platform::secondsSince1970(date)));
  return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString("yyyy-MM-dd HH:mm:ss");
}

std::optional<platform::TimePoint> VEDetailViewController::getDateFromString(const QString& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  const std::string bytes = text.toStdString();
  if (std::sscanf(bytes.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                  &tail) != 6) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  std::tm asked = fields;
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == std::time_t(-1)) return std::nullopt;
  // mktime moves a reading that the local clock skips (a daylight-saving gap)
  // or a field out of range; such a reading is no local time.
  std::tm back{};
  if (!localtime_r(&seconds, &back)) return std::nullopt;
  if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
      back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  return platform::fromSecondsSince1970(double(seconds));
}

QString VEDetailViewController::fnFormatTime(platform::TimePoint date, const QString& format) {
  const auto milliseconds = int64_t(std::floor(platform::secondsSince1970(date) * 1000));
  return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(format);
}

uint64_t VEDetailViewController::progressValueOfTimecode(uint64_t timecode) {
  const auto date = getDateFromString(getUTCFormatDate(platform::fromSecondsSince1970(double(timecode))));
  return date ? wholeSeconds(*date) : 0;
}

QString VEDetailViewController::speedLabel(int speed) {
  switch (speed) {
    case 1000:
      return "1X";
    case 2000:
      return "2X";
    case 4000:
      return "4X";
    case 8000:
      return "8X";
    case 16000:
      return "16X";
    case 32000:
      return "32X";
    default:
      return {};
  }
}

UIChannelScrollView* VEDetailViewController::tileOfSelectedChannel() const {
  if (!_contentView || !_selectedChannel) return nullptr;
  for (UIChannelScrollView* tile : _contentView->channelViews()) {
    if (tile->channel() == _selectedChannel) return tile;
  }
  return nullptr;
}

// ---- reports --------------------------------------------------------------------

void VEDetailViewController::deviceOnRecordOff(const std::shared_ptr<core::Device>&, int32_t) {
  _btn_recordingMode = _btn_recordingModeOff;
  _btn_recordingMode->setEnabled(true);
  placeMediaButtons();
}

void VEDetailViewController::deviceOnRecAlways(const std::shared_ptr<core::Device>& device, int32_t) {
  if (!_detailItem || _detailItem->Channels().empty()) return;
  if (!_selectedChannel || _selectedChannel->Device() != device) return;
  _btn_recordingMode = _btn_recordingModeOn;
  _btn_recordingMode->setEnabled(true);
  placeMediaButtons();
}

// The reports arrive here on the GUI thread, after the reporting call has
// returned (the receiver hands each one over).
void VEDetailViewController::deviceOnTimecode(const std::shared_ptr<core::Device>&, int32_t,
                                              uint64_t timecode) {
  if (!_doingPlayback || !_contentView || !_selectedChannel) return;
  const uint64_t value = progressValueOfTimecode(timecode);
  for (UIChannelScrollView* tile : _contentView->channelViews()) {
    if (tile->channel() == _selectedChannel) tile->setPlaybackProgressBarValue(value);
  }
}

void VEDetailViewController::deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>&, int32_t,
                                                       platform::TimePoint start, platform::TimePoint end) {
  UIChannelScrollView* tile = tileOfSelectedChannel();
  hideLoadingHud();
  if (!tile) return;
  _btn_speedDisplay->setText("1X");
  enableMediaButtonsForApproTypeNVR();
  setMediaButton(_btn_playback_Pause);
  placeMediaButtons();
  tile->setPlaybackProgressBarMinValue(wholeSeconds(start));
  tile->setPlaybackProgressBarMaxValue(wholeSeconds(end));
  tile->setPlaybackProgressBarValue(wholeSeconds(start));
  _ptzPanel->hide();
  _zoomPanel->hide();
  tile->showPlaybackProgressBar();
}

void VEDetailViewController::deviceOnPlaybackStartPlayFail(const std::shared_ptr<core::Device>&, int32_t,
                                                           int) {
  hideLoadingHud();
  playbackStartFailed();
}

void VEDetailViewController::playbackStartFailed() {
  UIChannelScrollView* tile = tileOfSelectedChannel();
  if (!tile || !tile->isDisplayPlayback()) return;
  tile->hidePlaybackProgressBar();
  disableMediaButtonsForApproTypeNVR();
}

void VEDetailViewController::deviceOnPlaybackPlay(const std::shared_ptr<core::Device>&, int32_t) {
  setMediaButton(_btn_playback_Pause);
  _btn_playback_FF->setEnabled(true);
  _btn_playback_FR->setEnabled(true);
  placeMediaButtons();
}

void VEDetailViewController::deviceOnPlaybackPause(const std::shared_ptr<core::Device>&, int32_t) {
  setMediaButton(_btn_playback_Play);
  disableSpeedButton();
  placeMediaButtons();
}

void VEDetailViewController::deviceOnPlaybackSpeed(const std::shared_ptr<core::Device>&, int32_t, int speed) {
  const QString label = speedLabel(speed);
  if (!label.isEmpty()) _btn_speedDisplay->setText(label);
}

void VEDetailViewController::deviceOnPlaybackStop(const std::shared_ptr<core::Device>&, int32_t) {
  UIChannelScrollView* tile = tileOfSelectedChannel();
  if (!tile || !tile->isDisplayPlayback()) return;
  setMediaButton(_btn_playback_Play);
  tile->hidePlaybackProgressBar();
  disableMediaButtonsForApproTypeNVR();
  placeMediaButtons();
}

// ---- grid reports ---------------------------------------------------------------

void VEDetailViewController::deviceViewPageChangedTo(UIDeviceView* grid, int64_t page) {
  if (!grid || grid->PageItemCount() == 0) return;
  const auto channels = _detailItem ? _detailItem->Channels() : std::vector<std::shared_ptr<core::Channel>>{};
  if (grid->PageItemCount() == 1 && page >= 0 && page < int64_t(channels.size())) {
    if (_selectedChannel) _selectedChannel->setFocused(false);
    _selectedChannel = channels[size_t(page)];
    _selectedChannel->setFocused(true);
  } else {
    if (_selectedChannel) _selectedChannel->setFocused(false);
    _selectedChannel.reset();
    for (const auto& channel : channels) channel->setFocused(false);
  }
  turnAllPlayAudioOff();
  fnUpdateControllers();
  placeMediaButtons();
  updateNavigatorBar();
}

void VEDetailViewController::deviceViewDidSwitchedToChannel(UIDeviceView*,
                                                            const std::shared_ptr<core::Channel>& channel) {
  if (makerChannel(channel)) _lastDynacolorPlaybackingChannel = channel;
  if (_masterPopoverController) performSegue(kSegueConnectChannel, channel);
}

// ---- split view -----------------------------------------------------------------

bool VEDetailViewController::splitViewShouldHideMaster(bool) {
  return true;
}

void VEDetailViewController::splitViewWillHideMaster(QAction* item, Popover* popover) {
  item->setText(localized("Master"));
  setLeftItems({item});
  _masterPopoverController = popover;
}

void VEDetailViewController::splitViewWillShowMaster(QAction*) {
  setLeftItems({});
  _masterPopoverController = nullptr;
}

// ---- segues and popovers --------------------------------------------------------

bool VEDetailViewController::shouldPerformSegue(const QString&, const std::any&) {
  if (_lastPopoverViewController) {
    forgetPopover(true);
    return false;
  }
  return true;
}

void VEDetailViewController::popoverControllerDidDismissPopover(Popover* popover) {
  if (popover == _lastPopoverViewController) _lastPopoverViewController = nullptr;
}

void VEDetailViewController::forgetPopover(bool dismiss) {
  QPointer<Popover> popover = _lastPopoverViewController;
  _lastPopoverViewController = nullptr;
  if (dismiss && popover) popover->dismiss();
}

void VEDetailViewController::prepareTimeSelector(Segue& segue) {
  const std::optional<platform::TimePoint> lastStart =
      _lastSelectedStartDate == platform::TimePoint{} ? std::nullopt : std::optional(_lastSelectedStartDate);
  auto maker = std::dynamic_pointer_cast<recorders::RyxNVRChannel>(_selectedChannel);
  const int number = maker ? std::atoi(core::orNull(maker->ChannelID()).c_str()) : 0;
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
    if (Popover* popover = segue.popover) {
      _lastPopoverViewController = popover;
      connect(popover, &Popover::dismissedByUser, this,
              [this, guarded = QPointer<Popover>(popover)] { popoverControllerDidDismissPopover(guarded); });
      connect(popover, &Popover::dismissed, this,
              [this, guarded = QPointer<Popover>(popover)] { popoverControllerDidDismissPopover(guarded); });
    }
    prepareTimeSelector(segue);
    if (auto* panel = qobject_cast<UIDeviceActionsViewController*>(segue.destination.data())) {
      panel->setPopoverController(segue.popover);
      const auto device = _contentView ? _contentView->Device() : nullptr;
      const auto channels = device ? device->Channels() : std::vector<std::shared_ptr<core::Channel>>{};
      const int64_t page = _contentView ? _contentView->currentPageIndex() : -1;
      if (page >= 0 && page < int64_t(channels.size())) panel->setSelectedChannel(channels[size_t(page)]);
    }
    return;
  }
  if (id == kSegueConnectChannel) {
    auto* viewer = qobject_cast<VEDetailViewController*>(segue.destination.data());
    if (!viewer) return;
    if (auto* channel = std::any_cast<std::shared_ptr<core::Channel>>(&sender))
      viewer->setSelectedChannel(*channel);
    viewer->setDetailItem(_detailItem);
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
  if (_contentView) _contentView->setFrozen(false);
}

void VEDetailViewController::viewWillDisappear() {
  forgetPopover(true);
  if (_contentView && _contentView->PageItemCount() == 1) {
    if (auto source = makerSource(_selectedChannel)) {
      runCommand(_selectedChannel, [source] { source->pausePlayback(0); });
    }
  }
  turnAllPlayAudioOff();
  // Popped from its stack. A window being torn down hides its screens too;
  // those are taken apart by their own teardown.
  NavigationStack* stack = navigationStack();
  if (stack && !stack->screens().contains(this)) removeFromParentViewController();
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
  return !stack || stack->rootScreen() == this;
}

bool VEDetailViewController::navigationBarShown() const {
  NavigationStack* stack = navigationStack();
  return stack ? !stack->isBarHidden() : true;
}

void VEDetailViewController::setNavigationBarHidden(bool hidden) {
  if (NavigationStack* stack = navigationStack(); stack && stack->isBarHidden() != hidden) {
    stack->setBarHidden(hidden);
  }
}

void VEDetailViewController::runCommand(const std::shared_ptr<core::Channel>& channel,
                                        std::function<void()> command) {
  ChannelCommandQueue::run(channel, std::move(command));
}

}  // namespace ui
