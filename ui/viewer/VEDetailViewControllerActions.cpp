// The viewer screen's actions on the channels in view: the pan-tilt and zoom
// panels, sound, the recording mode, snapshots to the photo album, mail and
// the picture size.
#include <QAction>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Dispatch.h"
#include "platform/Image.h"
#include "platform/ImageQt.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/MailComposer.h"
#include "ui/kit/PhotoAlbum.h"
#include "ui/kit/StringTable.h"
#include "ui/viewer/VEDetailViewController.h"
#include "ui/viewer/VEDetailViewControllerPrivate.h"

namespace ui {
using namespace viewer_internal;
namespace {

// A translucent dark rounded background shared by both panels; a plain QWidget paints it only with
// WA_StyledBackground set, as below.
const char* const kPanelStyle = "background: rgba(0, 0, 0, 110); border-radius: 10px;";
const char* const kPanelButtonStyle =
    "QToolButton { color: white; background: rgba(255,255,255,40); border: 1px solid rgba(255,255,255,90);"
    " border-radius: 8px; font-size: 18px; font-weight: bold; }"
    "QToolButton:pressed { background: rgba(255,255,255,110); }";

}  // namespace

// ---- panels ------------------------------------------------------------------------------

void VEDetailViewController::makePanels() {
  // Each button is a fixed 40 by 40 child of its panel, and its click calls the given member on
  // this screen. With `this` as the connection's context, the connection ends when the screen is
  // destroyed.
  auto makeButton = [this](QWidget* panel, const QString& text, void (VEDetailViewController::*action)()) {
    auto* button = new QToolButton(panel);
    button->setText(text);
    button->setStyleSheet(kPanelButtonStyle);
    button->setFixedSize(40, 40);
    connect(button, &QToolButton::clicked, this, action);
    return button;
  };
  // The pan-tilt panel is a 3 by 3 compass: the edges move straight, the corners move diagonally
  // and the centre resets the position.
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
  // Sizes the panel to its contents before layout places it: about 3 × 40 + 2 × 6 + 2 × 8 = 148 px
  // square, depending on the style.
  _ptzPanel->adjustSize();

  // The zoom panel is one column, with + above −.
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

// ---- pan-tilt-zoom ------------------------------------------------------------------

void VEDetailViewController::relativePanAll(float pan, float tilt, float zoom) {
  // Each channel of the current page gets its own command on its own queue, so a slow device does
  // not hold up the others. The lambda holds the channel's shared_ptr until the command has run.
  fnVisibleChannels([this, pan, tilt, zoom](const std::shared_ptr<core::Channel>& channel) {
    runCommand(channel, [channel, pan, tilt, zoom] { channel->relativePan(pan, tilt, zoom); });
  });
}

// The sign convention for these moves: negative pan is left, positive tilt is up and positive zoom
// is in. Each press is a relative step of 0.1, and the diagonals combine a pan step with a tilt
// step.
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

// Resets every channel of the current page, not only the selected one.
void VEDetailViewController::ptReset() {
  fnVisibleChannels([this](const std::shared_ptr<core::Channel>& channel) {
    runCommand(channel, [channel] { channel->resetPanTiltZoom(false); });
  });
}

// ---- sound and recording mode ------------------------------------------------------------

void VEDetailViewController::changeRecordingMode() {
  // Only maker channels have a recording mode; for any other selection this does nothing.
  const auto maker = makerChannel(_selectedChannel);
  if (!maker) return;
  // The direction is read from the item shown: if Off shows, the press switches recording on. The
  // switch stays disabled, and its item is not swapped, until the recorder's report comes back
  // through `showRecordingMode`.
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

// Toggles the selected maker channel's audio, then copies the new value to every maker channel of
// the same device, so one sound state covers all of them. Example: sound off, press → the selected
// channel is on, its sibling maker channels are on and the On item shows.
void VEDetailViewController::changeSoundMode() {
  const auto maker = makerChannel(_selectedChannel);
  if (!maker) return;
  const bool on = !maker->needPlayAudio();
  maker->setNeedPlayAudio(on);
  _btn_soundMode = on ? _btn_soundModeOn : _btn_soundModeOff;
  // Without a device, only the selected channel changes.
  if (const auto device = maker->Device()) {
    for (const auto& channel : device->Channels()) {
      if (auto each = makerChannel(channel)) each->setNeedPlayAudio(on);
    }
  }
  // Puts the swapped `_btn_soundMode` item on the toolbar.
  placeMediaButtons();
}

// Mutes every maker channel of the selected channel's device, but leaves the sound item as it is.
void VEDetailViewController::turnAllPlayAudioOff() {
  const auto maker = makerChannel(_selectedChannel);
  if (!maker) return;
  const auto device = maker->Device();
  if (!device) return;
  for (const auto& channel : device->Channels()) {
    if (auto each = makerChannel(channel)) each->setNeedPlayAudio(false);
  }
}

// ---- pictures ----------------------------------------------------------------------------

void VEDetailViewController::fnVisibleChannels(
    const std::function<void(const std::shared_ptr<core::Channel>&)>& block) {
  // Page p with n tiles per page covers channel indices n*p up to n*(p+1)-1, cut off at the
  // channel count. Example: four per page (two by two), page 1 and 6 channels → indices 4 and 5.
  // Without a grid or a device, `block` is never called.
  if (!_contentView) return;
  const auto device = _contentView->Device();
  if (!device) return;
  const auto channels = device->Channels();
  const int64_t n = _contentView->PageItemCount();
  const int64_t p = _contentView->currentPageIndex();
  const int64_t end = std::min<int64_t>(n * (p + 1), int64_t(channels.size()));
  for (int64_t i = std::max<int64_t>(0, n * p); i < end; ++i) block(channels[size_t(i)]);
}

// The pictures are returned in page order, with channels that have no current frame skipped.
std::vector<platform::ImageRef> VEDetailViewController::fnSnapshot() {
  std::vector<platform::ImageRef> pictures;
  fnVisibleChannels([&](const std::shared_ptr<core::Channel>& channel) {
    if (auto picture = channel->currentFrame()) pictures.push_back(std::move(picture));
  });
  return pictures;
}

void VEDetailViewController::snapshot() {
  // A single album serves every screen for the life of the program.
  static const PhotoAlbum album;
  fnVisibleChannels([this](const std::shared_ptr<core::Channel>& channel) {
    const auto picture = channel->currentFrame();
    if (!picture) return;
    // The album copies the picture now and encodes it on the global queue.
    std::weak_ptr<core::Channel> weak = channel;
    // The channel is held weakly, so a channel that is gone by the time saving completes gets no
    // flash and no alert.
    album.save(platform::toQImage(picture), this, [this, weak](const QString& error) {
      if (auto alive = weak.lock()) imageDidFinishSaving(error, alive);
    });
  });
}

void VEDetailViewController::imageDidFinishSaving(const QString& error,
                                                  const std::shared_ptr<core::Channel>& channel) {
  // A non-empty error means the album refused the save. The warning is posted to the GUI thread
  // and deletes itself when dismissed.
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
  // The flash goes on the tile that shows the channel. If the user has paged away from it, nothing
  // flashes.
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
  // Taps pass through the flash to the picture during the half second it shows.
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
  // The animation is a child of the flash. Deleting the flash once the fade ends (opacity 0.9 to 0
  // over 500 ms) also deletes the animation and the effect.
  auto* fade = new QPropertyAnimation(opacity, "opacity", flash);
  fade->setDuration(500);
  fade->setStartValue(0.9);
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, flash, &QObject::deleteLater);
  fade->start();
}

void VEDetailViewController::mail() {
  // These unlocalized texts serve both the check made up front and a CannotMail result reported
  // later.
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
  // The subject carries the local time of the press.
  const QString subject = StringTable::format(
      localized("SnapshotMailTitle"), {fnFormatTime(platform::now(), QStringLiteral("yyyy/MM/dd HH:mm:ss"))});
  // JPEG encoding runs on the global queue and may outlast the screen, so every later step checks
  // this guard first.
  QPointer<VEDetailViewController> guard(this);
  platform::globalQueue().async([guard, pictures = std::move(pictures), subject, noMailTitle, noMailMessage] {
    QList<MailComposer::Attachment> attachments;
    int position = 0;
    for (const auto& picture : pictures) {
      // Each picture becomes a JPEG at quality 80, named by its position with two digits: the
      // third picture becomes "snapshot03.jpg".
      const auto jpeg = picture->encodeJpeg(80);
      ++position;
      attachments.push_back({QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size())),
                             QStringLiteral("image/jpeg"),
                             QStringLiteral("snapshot%1.jpg").arg(position, 2, 10, QLatin1Char('0'))});
    }
    // The hop back to the GUI thread uses the application as its context, so it runs even if the
    // screen is gone; the guard then stops it.
    onGuiThread(QCoreApplication::instance(), [guard, attachments, subject, noMailTitle, noMailMessage] {
      if (!guard) return;
      // The composer is a child of the screen and deletes itself later from its own completion.
      auto* composer = new MailComposer(guard);
      composer->compose(
          subject, attachments,
          [guard, composer, noMailTitle, noMailMessage](MailComposer::Result result, const QString&) {
            composer->deleteLater();
            if (!guard) return;
            // A CannotMail result shows the same no-account alert. Every other result emits
            // `mailHandedOver`.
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
  // Without a grid, the press does nothing.
  if (_contentView) _contentView->toggleVideoSize();
}

}  // namespace ui
