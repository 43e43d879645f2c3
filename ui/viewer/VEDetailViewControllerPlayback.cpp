// The viewer screen's two recorder toolbars (the maker's and the
// Dynacolor platform's), their speeds, the "Loading" alert of a playback
// request, and the dates and time codes of playback.
#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/Timing.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BarItem.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/Toolbar.h"
#include "ui/viewer/VEDetailViewController.h"
#include "ui/viewer/VEDetailViewControllerPrivate.h"

namespace ui {
using namespace viewer_internal;

// ---- toolbar items -----------------------------------------------------------------------

VEDetailViewController::MediaItems VEDetailViewController::mediaItems() const {
  // Lists the Dynacolor toolbar's actions, which are created by allocMediaButtons; the flexible
  // space is the one that toolbar also uses in placeMediaButtons.
  return {_media_Play, _media_Pause, _media_Stop, _media_FF, _media_RF, _flexibleBarButtonItem};
}

VEDetailViewController::MakerItems VEDetailViewController::makerItems() const {
  // Lists the maker toolbar's actions created by loadButton_Media_Set_A, including both the on and
  // off variants of the sound and recording buttons, of which placeMediaButtons shows one at a
  // time.
  return {_btn_playback_Play, _btn_playback_Pause,   _btn_playback_StepNext,     _btn_playback_StepPrev,
          _btn_playback_FF,   _btn_playback_FR,      _btn_flexibleBarButtonItem, _btn_soundModeOff,
          _btn_soundModeOn,   _btn_recordingModeOff, _btn_recordingModeOn};
}

QAction* VEDetailViewController::playbackMediaItem() const {
  // The shown play-or-pause action is also read and set under this mutex by placeMediaButtons and
  // setMediaButton.
  std::lock_guard lock(_mediaButtonMutex);
  return _btn_playback_media;
}

void VEDetailViewController::loadButton_Media_Set_A() {
  // The flexible space is assigned only after every button exists, so a second call finds it set
  // and returns without creating duplicates.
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
    // Play and Pause share mediaPlayAction, and the two sound and two recording buttons share one
    // handler each; the handler tells them apart by the action currently shown, not by the sender.
    QAction* item = makeImageItem(button.image, this);
    connect(item, &QAction::triggered, this, button.action);
    *button.field = item;
  }
  _btn_flexibleBarButtonItem = makeFlexibleSpace(this);
  // The speed label is the same action as the Dynacolor toolbar's _playSpeed, so text set through
  // either name shows on both toolbars.
  _btn_speedDisplay = _playSpeed;
  _btn_speedDisplay->setText("1X");
  // The "off" variants are shown until a device report or the channel's audio state picks the
  // other.
  _btn_recordingMode = _btn_recordingModeOff;
  _btn_soundMode = _btn_soundModeOff;
  _btn_playback_media = _btn_playback_Play;
}

// This has no guard like loadButton_Media_Set_A's, so a second call replaces the fields with new
// actions.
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
  // Play is shown first; MediaPlayAction swaps this field between Play and Pause.
  _media_MediaPlayAction = _media_Play;
  _flexibleBarButtonItem = makeFlexibleSpace(this);
}

void VEDetailViewController::placeMediaButtons() {
  // Four layouts: Dynacolor playback, maker playback, maker live with a maker source, and anything
  // else (archive button only).
  if (!_selectedChannel || !_toolbarPlayback) return;
  const auto maker = makerChannel(_selectedChannel);
  if (_doingPlayback && !maker) {
    _toolbarPlayback->setItems({_openArchive, _flexibleBarButtonItem, _media_RF, _media_MediaPlayAction,
                                _media_FF, _playSpeed, _flexibleBarButtonItem, _media_Stop});
  } else if (_doingPlayback) {
    // The lock covers the read of _btn_playback_media while the list is built.
    std::lock_guard lock(_mediaButtonMutex);
    _toolbarPlayback->setItems({_openArchive2, _btn_flexibleBarButtonItem, _btn_playback_StepPrev,
                                _btn_playback_media, _btn_playback_StepNext, _btn_flexibleBarButtonItem,
                                _btn_playback_FR, _btn_speedDisplay, _btn_playback_FF});
  } else if (maker && makerSource(_selectedChannel)) {
    // The sound button follows the channel's audio flag each time the toolbar is placed, so it
    // needs no separate report.
    _btn_soundMode = maker->needPlayAudio() ? _btn_soundModeOn : _btn_soundModeOff;
    _toolbarPlayback->setItems(
        {_openArchive2, _btn_flexibleBarButtonItem, _btn_soundMode, _btn_recordingMode});
  } else {
    _toolbarPlayback->setItems({_openArchive, _btn_flexibleBarButtonItem});
  }
}

void VEDetailViewController::setMediaButton(QAction* item) {
  std::lock_guard lock(_mediaButtonMutex);
  _btn_playback_media = item;
}

void VEDetailViewController::enableMediaButtons() {
  // Null checks let this run before allocMediaButtons; _playSpeed is also the maker speed label,
  // so that label is enabled here too.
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
  // The label resets to 1X on both enabling and disabling, so a new playback never shows a
  // leftover speed.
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
  // Step and play stay usable; only the speed buttons stop, as a paused recorder has no speed to
  // change.
  _btn_playback_FF->setEnabled(false);
  _btn_playback_FR->setEnabled(false);
}

// ---- the "Loading" alert -----------------------------------------------------------------

void VEDetailViewController::showLoadingHud() {
  _gui->post([](VEDetailViewController& viewer) {
    // A second request while the alert is shown neither re-shows it nor restarts its timer.
    if (!viewer._alertWaiting || viewer._alertWaiting->isShown()) return;
    viewer._alertWaiting->show();
    // The alert has no button: without a report it would never go.
    const auto timeout = platform::Timing::current()->delay("viewer.loadingTimeout",
                                                            platform::Duration(kLoadingTimeoutSeconds));
    // The configured delay is in seconds and converted to milliseconds, e.g. 2.5 s gives 2500 ms.
    viewer._loadingTimeout->start(std::chrono::milliseconds(int64_t(timeout.count() * 1000)));
  });
}

void VEDetailViewController::hideLoadingHud() {
  _gui->post([](VEDetailViewController& viewer) {
    if (!viewer._alertWaiting || !viewer._alertWaiting->isShown()) return;
    // The timer is stopped first so it cannot fire for an alert already dismissed.
    viewer._loadingTimeout->stop();
    viewer._alertWaiting->dismissWithClickedButtonIndex(0);
  });
}

// ---- maker playback toolbar -------------------------------------------------------

void VEDetailViewController::mediaPlayAction() {
  const auto source = makerSource(_selectedChannel);
  if (source) {
    // The button flips at once, before the recorder confirms; deviceOnPlaybackPlay and
    // deviceOnPlaybackPause later set it to what the recorder reports.
    if (playbackMediaItem() == _btn_playback_Play) {
      setMediaButton(_btn_playback_Pause);
      runCommand(_selectedChannel, [source] { source->resumePlayback(0); });
    } else {
      setMediaButton(_btn_playback_Play);
      runCommand(_selectedChannel, [source] { source->pausePlayback(0); });
    }
    // Resume and pause both return the recorder to normal speed, so the label shows 1X.
    _btn_speedDisplay->setText("1X");
  }
  // Runs even without a maker source, so the toolbar still matches the channel.
  placeMediaButtons();
}

void VEDetailViewController::stepNext() {
  // With no maker source the tap does nothing.
  if (const auto source = makerSource(_selectedChannel))
    runCommand(_selectedChannel, [source] { source->blockingStepNext(0); });
}

void VEDetailViewController::stepPrev() {
  if (const auto source = makerSource(_selectedChannel))
    runCommand(_selectedChannel, [source] { source->blockingStepPrev(0); });
}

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
  // Example: with the label at index 2, forward asks for index 3 and reverse for index 1; at index
  // 0 reverse returns here, and so does forward at the last index.
  const int64_t next = int64_t(at - speeds.begin()) + direction;
  if (next < 0 || next >= int64_t(speeds.size())) return;
  const int32_t speed = RyxLiveVideoHttpStreamSource::speedOfSupportedSpeed(speeds[size_t(next)]);
  // Only the request is sent; the label keeps its text until deviceOnPlaybackSpeed reports the new
  // speed.
  runCommand(_selectedChannel, [source, speed] { source->blockingSpeed(speed, 0); });
}

// ---- Dynacolor-platform toolbar ---------------------------------------------------

void VEDetailViewController::MediaPlayAction() {
  const auto source = dynacolorSource(_selectedChannel);
  // Unlike mediaPlayAction, the button flips even without a Dynacolor source; only the command and
  // label reset depend on it.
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
  stopDynacolorPlayback(_selectedChannel);
  placeMediaButtons();
}

void VEDetailViewController::stopDynacolorPlayback(const std::shared_ptr<core::Channel>& channel) {
  // The buttons are disabled and reset to Play even when the channel has no Dynacolor source.
  if (const auto source = dynacolorSource(channel))
    runCommand(channel, [source] { source->stopPlayback(0); });
  disableMediaButtons();
  _media_MediaPlayAction = _media_Play;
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
    // The command's reply is applied later, so the QPointer becomes null if the screen is
    // destroyed in between and the label update is skipped.
    QPointer<VEDetailViewController> guard(this);
    runCommand(_selectedChannel, [guard, source, forward] {
      const auto answer = forward ? source->ffPlayback(0) : source->rfPlayback(0);
      // No answer leaves the label unchanged.
      if (!answer) return;
      onGuiThread(QCoreApplication::instance(), [guard, text = QString::fromStdString(*answer)] {
        if (guard) guard->_playSpeed->setText(text);
      });
    });
  }
  // The toolbar is placed at once, without waiting for the answer.
  placeMediaButtons();
}

// ---- dates ------------------------------------------------------------------------

QString VEDetailViewController::getUTCFormatDate(platform::TimePoint date) {
  // Flooring gives whole seconds toward the past: 1.9 s gives 1, and -0.5 s gives -1.
  const auto seconds = int64_t(std::floor(platform::secondsSince1970(date)));
  return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString("yyyy-MM-dd HH:mm:ss");
}

std::optional<platform::TimePoint> VEDetailViewController::getDateFromString(const QString& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  const std::string bytes = text.toStdString();
  // The trailing %c makes sscanf return 7 when anything follows the seconds, so only an exact
  // six-field text passes; %d also accepts one-digit fields such as "5".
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
  // -1 lets mktime decide whether daylight saving applies, instead of the caller deciding.
  fields.tm_isdst = -1;
  // An unnormalized copy is kept because mktime rewrites fields in place.
  std::tm asked = fields;
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == std::time_t(-1)) return std::nullopt;
  // mktime moves a reading that the local clock skips (a daylight-saving gap)
  // or a field out of range; such a reading is no local time.
  std::tm back{};
  if (!localtime_r(&seconds, &back)) return std::nullopt;
  // Reading the result back and comparing rejects out-of-range fields such as month 13, which
  // mktime would roll into the next year.
  if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
      back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  // The result is the local-time reading of the text as seconds since 1970.
  return platform::fromSecondsSince1970(double(seconds));
}

QString VEDetailViewController::fnFormatTime(platform::TimePoint date, const QString& format) {
  // Milliseconds are floored like getUTCFormatDate's seconds, and the text is in the local time
  // zone.
  const auto milliseconds = int64_t(std::floor(platform::secondsSince1970(date) * 1000));
  return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(format);
}

uint64_t VEDetailViewController::progressValueOfTimecode(uint64_t timecode) {
  // The timecode is written as a UTC reading and parsed back as a local one, so the result is the
  // instant whose local reading matches: with a local offset of +2 h, timecode 7200 gives 0. Any
  // failure gives 0.
  const auto date = getDateFromString(getUTCFormatDate(platform::fromSecondsSince1970(double(timecode))));
  return date ? wholeSeconds(*date) : 0;
}

QString VEDetailViewController::speedLabel(int speed) {
  // Speeds are in thousandths of normal: 1000 is 1X, and each supported step doubles it. Any other
  // value gives an empty label, which both the relay and deviceOnPlaybackSpeed treat as "leave the
  // label".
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

}  // namespace ui
