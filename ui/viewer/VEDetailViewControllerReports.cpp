// What the viewer screen is told: the tied recorder's reports, the time
// selectors' playback requests (their delegate protocols), the grid's page and
// channel changes and the split view's master changes.
#include <QAction>
#include <cmath>

#include "platform/NumberText.h"
#include "platform/Timing.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"
#include "ui/viewer/VEDetailViewController.h"
#include "ui/viewer/VEDetailViewControllerPrivate.h"

namespace ui {
using namespace viewer_internal;

std::shared_ptr<core::Device> VEDetailViewController::reportingDevice() const {
  // Null both with no receiver and once the tied device is gone, since the receiver holds it
  // weakly.
  return _reports ? _reports->device() : nullptr;
}

UIChannelScrollView* VEDetailViewController::tileOfSelectedChannel() const {
  if (!_contentView || !_selectedChannel) return nullptr;
  // Returns the first tile showing the selected channel; nullptr if none does.
  for (UIChannelScrollView* tile : _contentView->channelViews()) {
    if (tile->channel() == _selectedChannel) return tile;
  }
  return nullptr;
}

// ---- reports --------------------------------------------------------------------

// The reports arrive here on the GUI thread, after the reporting call has
// returned (the receiver hands each one over).

void VEDetailViewController::showRecordingMode(const std::shared_ptr<core::Device>& device,
                                               RecordingMode mode) {
  if (mode.on) {
    // Only "on" is checked against the selected channel's device; "off" is always shown, so a
    // stale "on" never survives an "off".
    if (!_detailItem || _detailItem->Channels().empty()) return;
    if (!_selectedChannel || _selectedChannel->Device() != device) return;
  }
  _btn_recordingMode = mode.on ? _btn_recordingModeOn : _btn_recordingModeOff;
  // Enabled here because a report proves the recorder answers recording requests.
  _btn_recordingMode->setEnabled(true);
  placeMediaButtons();
}

void VEDetailViewController::deviceOnTimecode(const std::shared_ptr<core::Device>&, int32_t,
                                              uint64_t timecode) {
  // Timecodes that arrive outside playback are dropped.
  if (!_doingPlayback || !_contentView || !_selectedChannel) return;
  const uint64_t value = progressValueOfTimecode(timecode);
  for (UIChannelScrollView* tile : _contentView->channelViews()) {
    // Every tile showing the selected channel is updated, not only the first.
    if (tile->channel() == _selectedChannel) tile->setPlaybackProgressBarValue(value);
  }
}

void VEDetailViewController::deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>&, int32_t,
                                                       platform::TimePoint start, platform::TimePoint end) {
  UIChannelScrollView* tile = tileOfSelectedChannel();
  // Hidden before the check, so the alert goes even when the start no longer concerns the channel
  // shown.
  hideLoadingHud();
  // A start reported after its playback was left (another channel shown) is
  // no playback of the channel shown.
  if (!tile || !playbackIsOfShownChannel()) return;
  // A playback runs, even where an earlier one's ending, reported late, has
  // shown live meanwhile.
  _doingPlayback = true;
  _btn_speedDisplay->setText("1X");
  // Enabling also resets the speed label to 1X, and the maker buttons stay disabled from the
  // request until this report.
  enableMediaButtonsForApproTypeNVR();
  setMediaButton(_btn_playback_Pause);
  placeMediaButtons();
  // Min and max are set before the value, so the start value lies within the bar's range.
  tile->setPlaybackProgressBarMinValue(wholeSeconds(start));
  tile->setPlaybackProgressBarMaxValue(wholeSeconds(end));
  tile->setPlaybackProgressBarValue(wholeSeconds(start));
  // The PTZ and zoom panels are hidden because they do not apply to a recording.
  _ptzPanel->hide();
  _zoomPanel->hide();
  tile->showPlaybackProgressBar();
}

void VEDetailViewController::deviceOnPlaybackStartPlayFail(const std::shared_ptr<core::Device>&, int32_t,
                                                           int reason) {
  hideLoadingHud();
  // The source is live again; the user reads why for a few seconds, unless the
  // playback was left meanwhile.
  showLive();
  if (!playbackIsOfShownChannel() || !_startFailureNotice) return;
  // The notice time is configurable in seconds and converted to milliseconds, as for the loading
  // alert.
  const auto shown = platform::Timing::current()->delay("viewer.startFailureNotice",
                                                        platform::Duration(kStartFailureNoticeSeconds));
  _startFailureNotice->showNotice(startFailureText(reason),
                                  std::chrono::milliseconds(int64_t(shown.count() * 1000)));
}

QString VEDetailViewController::startFailureText(int reason) {
  using Session = recorders::RyxPlaybackSession;
  switch (reason) {
    case Session::kReasonRefused:
      return localized("No recording at this time.");
    case Session::kReasonNoConnection:
      return localized("The connection to the recorder failed.");
    // kReasonNoPlayId and any unknown reason share the generic text.
    case Session::kReasonNoPlayId:
    default:
      return localized("The recorder refused the playback.");
  }
}

bool VEDetailViewController::playbackIsOfShownChannel() const {
  // False when no playback was requested, even if no channel is selected.
  return _playbackChannel && _playbackChannel == _selectedChannel;
}

void VEDetailViewController::deviceOnPlaybackPlay(const std::shared_ptr<core::Device>&, int32_t) {
  setMediaButton(_btn_playback_Pause);
  // Playing again enables the speed buttons that a pause disabled.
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
  // The relay already drops unlabelled speeds; this check keeps a direct call from clearing the
  // label.
  if (!label.isEmpty()) _btn_speedDisplay->setText(label);
}

void VEDetailViewController::deviceOnPlaybackStop(const std::shared_ptr<core::Device>&, int32_t) {
  // The end of the recording: the source is live again, with no badge and no replay.
  UIChannelScrollView* tile = tileOfSelectedChannel();
  // A stop for a tile already live, or for no tile, is ignored.
  if (!tile || !tile->isDisplayPlayback()) return;
  showLive();
}

// ---- playback requests --------------------------------------------------------------

void VEDetailViewController::playbackControlViewControllerDoPlaybackFromStartTime(
    PVPlaybackControlViewController*, platform::TimePoint start, platform::TimePoint end) {
  // Posted, so the request is handled on the GUI thread after the selector's call returns.
  _gui->post([start, end](VEDetailViewController& viewer) { viewer.playbackFromStartTime(start, end); });
}

void VEDetailViewController::notePlaybackRequest(platform::TimePoint start, int interval) {
  _doingPlayback = true;
  _lastSelectedStartDate = start;
  _lastSelectedTimeInterval = interval;
  // The playback is tied to the channel selected now; playbackIsOfShownChannel and
  // deviceViewPageChangedTo compare against it later.
  _playbackChannel = _selectedChannel;
}

void VEDetailViewController::playbackFromStartTime(platform::TimePoint start, platform::TimePoint end) {
  // The interval is rounded to whole seconds: an end 59.6 s after the start gives 60.
  notePlaybackRequest(start,
                      int(std::lround(platform::secondsSince1970(end) - platform::secondsSince1970(start))));
  const auto source = dynacolorSource(_selectedChannel);
  if (!source) return;
  // Stop and start run in one command, so the old playback stops before the new one starts.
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
  notePlaybackRequest(start, inteval);
  _btn_speedDisplay->setText("1X");
  // The maker buttons stay disabled until deviceOnPlaybackStartPlay enables them.
  disableMediaButtonsForApproTypeNVR();
  placeMediaButtons();
  const auto maker = makerChannel(_selectedChannel);
  if (const auto source = makerSource(maker)) {
    // The recorder's channel number is parsed from the channel's ID, with an empty text when it
    // has none.
    const int32_t channel = platform::intValue(maker->ChannelID().value_or(""));
    runCommand(_selectedChannel,
               [source, channel, start, end] { source->startPlayback(channel, start, end); });
  }
}

void VEDetailViewController::PVPlaybackController_StartPlay(platform::TimePoint start,
                                                            platform::TimePoint end, int inteval) {
  showLoadingHud();
  notePlaybackRequest(start, inteval);
  const auto maker = makerChannel(_selectedChannel);
  const auto source = makerSource(maker);
  // The request is still noted, and the alert stays up, when there is no maker source.
  if (!source) return;
  const int32_t channel = platform::intValue(maker->ChannelID().value_or(""));
  runCommand(_selectedChannel, [source, channel, start, end] { source->startPlayback(channel, start, end); });
  // The Dynacolor toolbar is set up as playing here even though the command goes to a maker
  // source.
  _media_MediaPlayAction = _media_Pause;
  _playSpeed->setText("1X");
  enableMediaButtons();
  placeMediaButtons();
}

void VEDetailViewController::playbackControlViewControllerDidFinish(PVPlaybackControlViewController*,
                                                                    QObject*) {
  // All three selector variants close in the same way.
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
    // The stack is popped only when another screen is on top, so this screen itself is never
    // popped.
    if (NavigationStack* stack = navigationStack(); stack && stack->topScreen() != this) stack->pop();
  }
  // The popover is forgotten on both phones and tablets.
  forgetPopover(true);
}

// ---- grid reports ---------------------------------------------------------------

void VEDetailViewController::deviceViewPageChangedTo(UIDeviceView* grid, int64_t page) {
  if (!grid || grid->PageItemCount() == 0) return;
  const auto channels = _detailItem ? _detailItem->Channels() : std::vector<std::shared_ptr<core::Channel>>{};
  const auto left = _selectedChannel;
  // Only a one-tile page selects a channel, the one at the page's index: page 3 selects
  // channels[3]. Any other page selects none.
  if (grid->PageItemCount() == 1 && page >= 0 && page < int64_t(channels.size())) {
    if (_selectedChannel) _selectedChannel->setFocused(false);
    _selectedChannel = channels[size_t(page)];
    _selectedChannel->setFocused(true);
  } else {
    if (_selectedChannel) _selectedChannel->setFocused(false);
    _selectedChannel.reset();
    // Every channel is unfocused, not only the last selected.
    for (const auto& channel : channels) channel->setFocused(false);
  }
  // A failure notice belongs to the channel it was shown for.
  if (_selectedChannel != left && _startFailureNotice) _startFailureNotice->hideNotice();
  // A playback belongs to the channel shown: once it is no longer shown, the
  // playback ends as when the user leaves it, and the channel now shown is live.
  if (_playbackChannel && _playbackChannel != _selectedChannel) returnToLive(_playbackChannel);
  // Audio is switched off on every page change.
  turnAllPlayAudioOff();
  fnUpdateControllers();
  placeMediaButtons();
  updateNavigatorBar();
}

void VEDetailViewController::deviceViewDidSwitchedToChannel(UIDeviceView*,
                                                            const std::shared_ptr<core::Channel>& channel) {
  // Only maker channels are recorded in this field.
  if (makerChannel(channel)) _lastDynacolorPlaybackingChannel = channel;
  // The connect segue runs only while the master is in a popover.
  if (_masterPopoverController) performSegue(kSegueConnectChannel, channel);
}

// ---- split view -----------------------------------------------------------------

bool VEDetailViewController::splitViewShouldHideMaster(bool) {
  // The master is hidden in every orientation.
  return true;
}

void VEDetailViewController::splitViewWillHideMaster(QAction* item, Popover* popover) {
  item->setText(localized("Master"));
  setLeftItems({item});
  // The popover is kept so that deviceViewDidSwitchedToChannel knows the master is hidden.
  _masterPopoverController = popover;
}

void VEDetailViewController::splitViewWillShowMaster(QAction*) {
  setLeftItems({});
  // Clearing it stops the segue on channel switches while the master is visible.
  _masterPopoverController = nullptr;
}

}  // namespace ui
