#pragma once
// ui/viewer/: the viewer screen (this class, defined over
// VEDetailViewController.cpp for set-up, layout and segues, ...Playback.cpp for
// the recorder toolbars, speeds and time codes, ...Actions.cpp for
// pan-tilt-zoom, sound, recording mode, snapshots and mail, and ...Reports.cpp
// for device reports and delegate calls), the tablet's summary screen built on
// it (VEIntroViewController), the device actions panel, the help screen and
// the channels' command queues (ChannelCommandQueue). It uses the grid, the
// timeline, the playback selectors and the settings form.
//
// The viewer screen: the channels of one device (the store's virtual device in
// practice) as a paged grid of live tiles, one by one with a selected channel
// or two by two without one, with the actions on the channel in view on its
// navigation bar, its bottom toolbar and its pan-tilt and zoom panels.
//
// The opener sets `selectedChannel`, `detailItem` and the title before the
// screen shows. Every layout pass of the screen configures the grid for the
// device and the selection; the first one also stops a playback the selected
// channel may have left running, later ones do not.
//
// Reports of the recorder: the device of the maker channel selected at set-up
// reports its playback and recording mode to this screen (through a small
// receiver the device holds weakly). Reports from any other device are
// ignored, the screen stops being the receiver when it leaves its navigation
// stack, and every report is handed to the GUI thread through the receiver,
// the screen's relay (ui/kit/MergingRelay.h), before a widget is touched: one
// under way when the screen leaves or is deleted is dropped there. States (the
// recording mode, play or pause, the speed, the time code) wait at most one of
// a kind, the newest (the recording mode one "on" and one "off", the newer
// taken last); a playback's start, failure and stop arrive in order.
//
// Segues by identifier: "doPlayback" (the Dynacolor-platform recorder's time
// selector, from `openArchive`), "doPlayback2" (tablets) and
// "doPlayback_iPhone" (phones), the calendar selectors of the maker families,
// from `openArchive2`; "ShowActions" (the device actions panel, from
// `actionButton`); "ConnectChannel" (a new one-by-one viewer, tablets) and
// "AddConnection" (the settings form). Selectors and the actions panel show in
// a popover on tablets and are pushed on phones; at most one popover of this
// screen is open at a time.
//
// Playback: the time selectors start a playback through the start operations
// below; the maker recorders then report start, failure, play, pause, speed,
// stop, each time code and the recording mode, mirrored in the toolbar and in
// the tile's progress bar. The "Loading" alert of a calendar selector's request
// ends after "viewer.loadingTimeout" (30 s) without a start or failure report,
// and the screen then takes the failure steps. A start that fails says why over
// the picture for "viewer.startFailureNotice" (4 s), and live pictures go on.
// A playback belongs to the channel it was asked for while that channel is
// shown: when another channel (or the two-by-two layout) is shown, the playback
// ends as when the user leaves it, and the reports of its start no longer apply.
//
// Commands to a device (playback steps, pan-tilt-zoom, the recording mode) run
// on the selected source's command queue (ui/viewer/ChannelCommandQueue), never on the
// GUI thread; what a device answers (the speed label text) comes back to the
// GUI thread. Snapshot and mail pictures are copied when the item is pressed
// and encoded as JPEG off the GUI thread.
//
// Threads: GUI thread only, except `showLoadingHud`, `hideLoadingHud` and
// `playbackControlViewControllerDoPlaybackFromStartTime` (any thread; its work
// is handed to the GUI thread) and `subViewLoadCompleted` (read from any thread).
#include <QPointer>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Channel.h"
#include "core/Device.h"
#include "platform/Image.h"
#include "platform/Timing.h"
#include "ui/grid/UIDeviceView.h"
#include "ui/kit/GuiRelay.h"
#include "ui/kit/NoticeOverlay.h"
#include "ui/kit/Popover.h"
#include "ui/kit/Screen.h"
#include "ui/kit/SplitView.h"
#include "ui/playback/PVPlaybackControlViewControllerDelegate.h"
#include "ui/playback/PVPlaybackController2Delegate.h"
#include "ui/playback/PVPlaybackControllerDelegate.h"

class QAction;
class QLabel;
class QTimer;

namespace ui {

class AlertView;
class Popover;
class TapRecognizer;
class Toolbar;
class UIChannelScrollView;
class UIPageControl;
class UITimeTrackView;

class VEDetailViewController : public Screen,
                               public UIDeviceViewDelegate,
                               public SplitViewDelegate,
                               public PVPlaybackControlViewControllerDelegate,
                               public PVPlaybackControllerDelegate,
                               public PVPlaybackController2Delegate {
  Q_OBJECT

 public:
  // Segue identifiers.
  static constexpr const char* kSegueDoPlayback = "doPlayback";
  static constexpr const char* kSegueDoPlayback2 = "doPlayback2";
  static constexpr const char* kSegueDoPlaybackPhone = "doPlayback_iPhone";
  static constexpr const char* kSegueShowActions = "ShowActions";
  static constexpr const char* kSegueConnectChannel = "ConnectChannel";
  static constexpr const char* kSegueAddConnection = "AddConnection";
  // The edition whose display name suppresses the help item.
  static constexpr const char* kEditionWithoutHelp = "Parvane+ Lite";
  // How long the "Loading" alert waits for a start or failure report
  // ("viewer.loadingTimeout").
  static constexpr double kLoadingTimeoutSeconds = 30;
  // How long the reason a playback did not start shows ("viewer.startFailureNotice").
  static constexpr double kStartFailureNoticeSeconds = 4;

  explicit VEDetailViewController(QWidget* parent = nullptr);
  ~VEDetailViewController() override;

  // How a segue of this screen shows its destination on this kind of device.
  static SegueKind segueKind(const QString& identifier);

  std::shared_ptr<core::Channel> selectedChannel() const { return _selectedChannel; }
  void setSelectedChannel(const std::shared_ptr<core::Channel>& channel) { _selectedChannel = channel; }
  std::shared_ptr<core::Device> detailItem() const { return _detailItem; }
  // Stores the device; the next configuration stops the selected channel's playback.
  void setDetailItem(const std::shared_ptr<core::Device>& device);
  bool subViewLoadCompleted() const { return _subViewLoadCompleted.load(); }
  Popover* masterPopoverController() const { return _masterPopoverController; }
  Popover* lastPopoverViewController() const { return _lastPopoverViewController; }

  UIDeviceView* contentView() const { return _contentView; }
  Toolbar* toolbarPlayback() const { return _toolbarPlayback; }
  QWidget* ptzPanel() const { return _ptzPanel; }
  QWidget* zoomPanel() const { return _zoomPanel; }
  UIPageControl* pager() const { return _pager; }
  // A recording strip above the pager; the screen gives it no channel.
  UITimeTrackView* trackView() const { return _trackView; }
  QAction* openArchive() const { return _openArchive; }
  QAction* openArchive2() const { return _openArchive2; }
  QAction* actionButton() const { return _actionButton; }
  QAction* playSpeed() const { return _playSpeed; }
  QAction* snapshotItem() const { return _snapshot; }
  QAction* mailItem() const { return _mail; }
  QAction* videoSizeItem() const { return _videoSize; }
  QAction* helpMeItem() const { return _helpMe; }
  AlertView* alertWaiting() const { return _alertWaiting; }
  // Over the grid: why the last playback did not start, for a few seconds.
  NoticeOverlay* startFailureNotice() const { return _startFailureNotice; }
  // The text of a start failure's reason (1 no play identifier, 2 no recording
  // at that time, 3 the connection failed), from the string table.
  static QString startFailureText(int reason);
  bool doingPlayback() const { return _doingPlayback; }
  // Set by a playback request from a time selector, for the rest of the screen's life.
  void setDoingPlayback() { _doingPlayback = true; }
  platform::TimePoint lastSelectedStartDate() const { return _lastSelectedStartDate; }
  int lastSelectedTimeInterval() const { return _lastSelectedTimeInterval; }

  // Playback requests of the time selectors (their delegate protocols). The
  // selector may be none. The tablet selector's interval is the span's length
  // in seconds; the Dynacolor-platform selector's request carries none.
  void playbackControlViewControllerDoPlaybackFromStartTime(PVPlaybackControlViewController* selector,
                                                            platform::TimePoint start,
                                                            platform::TimePoint end) override;
  void playbackControlViewControllerDidFinish(PVPlaybackControlViewController* selector,
                                              QObject* object) override;
  void playbackControlViewController2StartPlay(PVPlaybackControlViewController2* selector,
                                               platform::TimePoint start, platform::TimePoint end,
                                               int inteval) override;
  void playbackControlViewController2PopOverDidFinish(PVPlaybackControlViewController2* selector,
                                                      QObject* object) override;
  void PVPlaybackController_StartPlay(platform::TimePoint start, platform::TimePoint end,
                                      int inteval) override;
  void PVPlaybackController_PopOverDidFinish(QObject* object) override;

  // Date helpers: a date's text "yyyy-MM-dd HH:mm:ss" in UTC; such a text read
  // in the local time zone (none when it is no date or that local time does
  // not exist); a date's text in the local time zone in a format of QDateTime.
  static QString getUTCFormatDate(platform::TimePoint date);
  static std::optional<platform::TimePoint> getDateFromString(const QString& text);
  static QString fnFormatTime(platform::TimePoint date, const QString& format);
  // The progress value of a recorder's time code: the instant whose local
  // wall-clock reading is the UTC reading of the code; 0 when that reading
  // does not exist locally.
  static uint64_t progressValueOfTimecode(uint64_t timecode);
  // The speed label of a maker speed (1000 -> "1X"); empty for other speeds.
  static QString speedLabel(int speed);

  // The tile of the selected channel in the grid; none without one.
  UIChannelScrollView* tileOfSelectedChannel() const;

  // The toolbar items, for the actions that drive them.
  struct MediaItems {
    QAction *play, *pause, *stop, *fastForward, *rewind, *flexibleSpace;
  };
  struct MakerItems {
    QAction *play, *pause, *stepNext, *stepPrev, *fastForward, *fastReverse, *flexibleSpace;
    QAction *soundOff, *soundOn, *recordingOff, *recordingOn;
  };
  MediaItems mediaItems() const;
  MakerItems makerItems() const;
  QAction* mediaPlayActionItem() const { return _media_MediaPlayAction; }
  QAction* playbackMediaItem() const;
  QAction* soundModeItem() const { return _btn_soundMode; }
  QAction* recordingModeItem() const { return _btn_recordingMode; }

  void configureView();
  void fnUpdateControllers();
  void updateNavigatorBar();
  void placeMediaButtons();
  // Calls `block` for each channel of the current page, in order.
  void fnVisibleChannels(const std::function<void(const std::shared_ptr<core::Channel>&)>& block);
  // The current pictures of the channels of the current page (channels without one skipped).
  std::vector<platform::ImageRef> fnSnapshot();
  void showLoadingHud();
  void hideLoadingHud();

  // Toolbar item state.
  void setMediaButton(QAction* item);
  void enableMediaButtons();
  void disableMediaButtons();
  void enableMediaButtonsForApproTypeNVR();
  void disableMediaButtonsForApproTypeNVR();
  void disableSpeedButton();
  void turnAllPlayAudioOff();

  // Actions.
  void onTapped();
  void navigator();
  void back();
  void helpMe();
  void seek() {}
  void changeRecordingMode();
  void changeSoundMode();
  void snapshot();
  void mail();
  void videoSize();
  void mediaPlayAction();
  void stepNext();
  void stepPrev();
  void fastForward();
  void fastReverse();
  void MediaPlayAction();
  void MediaPlayStop();
  void MediaPlayFF();
  void MediaPlayRF();
  void panLeft();
  void panRight();
  void tiltUp();
  void tiltDown();
  void ptLeftUp();
  void ptRightUp();
  void ptLeftDown();
  void ptRightDown();
  void zoomIn();
  void zoomOut();
  void ptReset();

  // The photo album's completion for a channel's picture (an empty error: saved).
  void imageDidFinishSaving(const QString& error, const std::shared_ptr<core::Channel>& channel);

  // A recorder's recording mode as it reported it: recording always (on) or
  // off, with the channel number of the report (the mode is the recorder's).
  struct RecordingMode {
    int32_t channel;
    bool on;
  };

  // The recorder's reports, on the GUI thread, from the device tied to this screen.
  void deviceOnTimecode(const std::shared_ptr<core::Device>& device, int32_t channel, uint64_t timecode);
  void deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>& device, int32_t channel,
                                 platform::TimePoint start, platform::TimePoint end);
  void deviceOnPlaybackStartPlayFail(const std::shared_ptr<core::Device>& device, int32_t channel,
                                     int reason);
  void deviceOnPlaybackPlay(const std::shared_ptr<core::Device>& device, int32_t channel);
  void deviceOnPlaybackPause(const std::shared_ptr<core::Device>& device, int32_t channel);
  void deviceOnPlaybackSpeed(const std::shared_ptr<core::Device>& device, int32_t channel, int speed);
  void deviceOnPlaybackStop(const std::shared_ptr<core::Device>& device, int32_t channel);
  // The device whose reports this screen takes; none when it takes none.
  std::shared_ptr<core::Device> reportingDevice() const;

  // UIDeviceViewDelegate
  void deviceViewDidSwitchedToChannel(UIDeviceView* grid,
                                      const std::shared_ptr<core::Channel>& channel) override;
  void deviceViewPageChangedTo(UIDeviceView* grid, int64_t page) override;

  // SplitViewDelegate
  bool splitViewShouldHideMaster(bool upright) override;
  void splitViewWillHideMaster(QAction* item, Popover* popover) override;
  void splitViewWillShowMaster(QAction* item) override;

  // Popovers.
  void popoverControllerDidDismissPopover(Popover* popover);

  // Leaving: the grid is destroyed, the "Loading" alert removed and the device
  // tied at set-up no longer reports here. Runs once; also on teardown.
  void removeFromParentViewController();

 signals:
  // A mail was handed to the mail program (for tests and logs).
  void mailHandedOver();

 protected:
  void viewDidLoad() override;
  void viewWillAppear() override {}
  void viewDidAppear() override;
  void viewWillDisappear() override;
  void viewDidDisappear() override;
  // After every layout pass of the screen (the first one and each change of
  // its width, that is a rotation or a new window size).
  virtual void viewDidLayoutSubviews();
  void willRotateToOrientation(bool upright);

  bool shouldPerformSegue(const QString& identifier, const std::any& sender) override;
  void prepareForSegue(Segue& segue, const std::any& sender) override;
  // Hands a time selector its popover, this screen as delegate, the last start
  // and length and the selected channel.
  void prepareTimeSelector(Segue& segue);

  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Reports;

  void loadButton_Media_Set_A();
  void allocMediaButtons();
  void makePanels();
  void layOut();
  void layoutPassIfNeeded();
  void forgetPopover(bool dismiss);
  bool isRootOfStack() const;
  bool navigationBarShown() const;
  void setNavigationBarHidden(bool hidden);
  // Runs a command to the channel's device on the channel's command queue
  // (commands may wait for the device), in the order given.
  void runCommand(const std::shared_ptr<core::Channel>& channel, std::function<void()> command);
  // The user leaves a playback (goes back, pages to another channel, gives up
  // the wait): a maker playback still running on the channel's shared source
  // is stopped (the source opens the live stream again), a Dynacolor-platform
  // one is stopped on its login (which carries live pictures again), the
  // playback no longer belongs to any channel, and the screen shows its live
  // state (`showLive`).
  void returnToLive(std::shared_ptr<core::Channel> channel);
  // The Dynacolor-platform recorder of `channel` (if it is one) told to stop its
  // playback; its items go off with Play shown, as the stop button leaves them.
  void stopDynacolorPlayback(const std::shared_ptr<core::Channel>& channel);
  // The screen's live state, as a viewer opened anew shows it, however the
  // playback ended (left, the end of the recording, a start that failed or was
  // given up): no progress bar on any tile, the pan-tilt-zoom panels as the
  // channel can, and the live toolbar (sound and recording switches) in place
  // of the playback items, which are off with Play shown.
  void showLive();
  // A time selector asked for a playback of the selected channel.
  void notePlaybackRequest(platform::TimePoint start, int interval);
  // Whether a report of a playback's start applies: the playback was asked for
  // the channel shown, and not left since.
  bool playbackIsOfShownChannel() const;
  // Each pan-tilt-zoom step goes to every channel of the current page.
  void relativePanAll(float pan, float tilt, float zoom);
  // The dynacolor selector's span, on the GUI thread.
  void playbackFromStartTime(platform::TimePoint start, platform::TimePoint end);
  void showShutter(UIChannelScrollView* tile);
  void closeSelector();
  void makerSpeedStep(int direction);
  void dynacolorSpeedStep(bool forward);
  // The recording-mode switch after a report: "off" shows Off whatever the
  // screen shows; "on" shows On only while the selected channel is the
  // reporting device's. Either enables the switch.
  void showRecordingMode(const std::shared_ptr<core::Device>& device, RecordingMode mode);

  QPointer<Popover> _lastPopoverViewController;
  QLabel* myHiddenTitleNameLabel = nullptr;
  platform::TimePoint _lastSelectedStartDate{};
  int _lastSelectedTimeInterval = 0;
  bool _doingPlayback = false;
  // The channel of the playback asked for last; none once the user left it.
  std::shared_ptr<core::Channel> _playbackChannel;
  std::shared_ptr<core::Channel> _lastDynacolorPlaybackingChannel;
  bool _needBackToLive = false;
  QAction* _snapshot = nullptr;
  QAction* _mail = nullptr;
  QAction* _videoSize = nullptr;
  QAction* _helpMe = nullptr;
  QWidget* _ptzPanel = nullptr;
  QWidget* _zoomPanel = nullptr;
  UITimeTrackView* _trackView = nullptr;
  QAction* _media_MediaPlayAction = nullptr;
  QAction* _media_Play = nullptr;
  QAction* _media_Pause = nullptr;
  QAction* _media_Stop = nullptr;
  QAction* _media_FF = nullptr;
  QAction* _media_RF = nullptr;
  QAction* _flexibleBarButtonItem = nullptr;
  QAction* _btn_soundMode = nullptr;
  QAction* _btn_soundModeOff = nullptr;
  QAction* _btn_soundModeOn = nullptr;
  QAction* _btn_playback_Play = nullptr;
  QAction* _btn_playback_Pause = nullptr;
  QAction* _btn_playback_media = nullptr;
  QAction* _btn_playback_StepNext = nullptr;
  QAction* _btn_playback_StepPrev = nullptr;
  QAction* _btn_playback_FF = nullptr;
  QAction* _btn_playback_FR = nullptr;
  QAction* _btn_flexibleBarButtonItem = nullptr;
  QAction* _btn_speedDisplay = nullptr;
  QAction* _btn_recordingMode = nullptr;
  QAction* _btn_recordingModeOff = nullptr;
  QAction* _btn_recordingModeOn = nullptr;
  // Guards `_btn_playback_media` between a report swapping it and a toolbar
  // placement (a stable lock of the screen's own, not of the swapped item).
  mutable std::recursive_mutex _mediaButtonMutex;
  AlertView* _alertWaiting = nullptr;
  QTimer* _loadingTimeout = nullptr;
  QPointer<NoticeOverlay> _startFailureNotice;
  std::atomic<bool> _subViewLoadCompleted{false};
  std::shared_ptr<core::Channel> _selectedChannel;
  std::shared_ptr<core::Device> _detailItem;
  QPointer<Popover> _masterPopoverController;
  QPointer<UIDeviceView> _contentView;
  UIPageControl* _pager = nullptr;
  QAction* _openArchive = nullptr;
  QAction* _openArchive2 = nullptr;
  QAction* _actionButton = nullptr;
  Toolbar* _toolbarPlayback = nullptr;
  QAction* _playSpeed = nullptr;
  TapRecognizer* _tap = nullptr;

  std::shared_ptr<Reports> _reports;
  // What callers on other threads hand this screen goes through it.
  OwnedRelay<GuiRelay<VEDetailViewController>> _gui;
  bool _removed = false;
  int _laidOutWidth = -1;
  bool _upright = true;
};

}  // namespace ui
