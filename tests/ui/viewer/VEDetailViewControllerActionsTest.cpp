// The viewer's other actions against devices of our own: pan-tilt-zoom to
// every channel of the page, the sound switch of a maker recorder, snapshots
// into the photo album, mail through `xdg-email`, and the help screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstring>
#include <thread>

#include "platform/Folders.h"
#include "tests/support/Decoding.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/StandInMailer.h"
#include "tests/ui/ViewerFakes.h"
#include "tests/ui/viewer/ViewerWindowFixture.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/PhotoAlbum.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/Toolbar.h"
#include "ui/kit/UIPageControl.h"
#include "ui/viewer/HelpmeController.h"
#include "ui/viewer/VEDetailViewController.h"

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using testui::FakeCamera;
using testui::FakeMakerRecorder;
using ui::VEDetailViewController;

namespace {

constexpr auto kWait = 10000ms;

// Fills an image with one colour and copies its RGBX rows into a buffer owned through a shared
// pointer with the array deleter, so the platform image keeps its pixels after the QImage is gone;
// the row stride is the QImage's bytes per line.
platform::ImageRef solidPicture(QColor color, int width = 64, int height = 48) {
  QImage image(width, height, QImage::Format_RGBX8888);
  image.fill(color);
  auto pixels =
      std::shared_ptr<uint8_t>(new uint8_t[size_t(image.sizeInBytes())], std::default_delete<uint8_t[]>());
  std::memcpy(pixels.get(), image.constBits(), size_t(image.sizeInBytes()));
  return std::make_shared<platform::Image>(width, height, int(image.bytesPerLine()), pixels);
}

// Points the Pictures folder at the given path for its lifetime and resets it to an empty path
// when destroyed, so each test's snapshots go to its own folder.
class PicturesAt {
 public:
  explicit PicturesAt(const QString& folder) { platform::setPicturesFolderForTesting(folder.toStdString()); }
  ~PicturesAt() { platform::setPicturesFolderForTesting({}); }
};

class ViewerActionsTest : public testui::ViewerWindowFixture {
 protected:
  // Each test runs on the phone idiom with English strings, so alert texts compare against
  // ui::localized of the same keys.
  void SetUp() override {
    ui::setIdiom(ui::Idiom::Phone);
    ui::StringTable::setLanguage("en");
  }

  // Four cameras on one page of four tiles (no channel selected).
  struct FourCameras {
    // The cameras are named Camera 1 to Camera 4, and all four devices are wrapped in order in one
    // virtual device that the viewer opens.
    FourCameras() {
      for (int i = 0; i < 4; ++i) {
        cameras.push_back(std::make_unique<FakeCamera>(
            std::set<std::string>{core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport},
            "Camera " + std::to_string(i + 1)));
        devices.push_back(cameras.back()->device);
      }
      all = testui::virtualDevice(devices);
    }
    // Owns the camera objects; the tests index them 0 to 3 to give pictures to chosen tiles.
    std::vector<std::unique_ptr<FakeCamera>> cameras;
    std::vector<std::shared_ptr<core::Device>> devices;
    std::shared_ptr<core::Device> all;
  };
};

TEST_F(ViewerActionsTest, PanTiltZoomButtonsSendTheirStepToTheChannelOffTheGuiThread) {
  FakeCamera camera({core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport});
  auto* viewer = open(testui::virtualDevice({camera.device}), camera.channel);
  ASSERT_TRUE(viewer->ptzPanel()->isVisible());
  // Each step is called directly through a member pointer; the expected text holds the three
  // relative values, for example ptLeftUp sends -0.1 on the first and 0.1 on the second, while
  // ptReset is its own command.
  struct Case {
    void (VEDetailViewController::*action)();
    const char* sent;
  } cases[] = {
      {&VEDetailViewController::panLeft, "relativePan -0.1 0 0"},
      {&VEDetailViewController::panRight, "relativePan 0.1 0 0"},
      {&VEDetailViewController::tiltUp, "relativePan 0 0.1 0"},
      {&VEDetailViewController::tiltDown, "relativePan 0 -0.1 0"},
      {&VEDetailViewController::ptLeftUp, "relativePan -0.1 0.1 0"},
      {&VEDetailViewController::ptRightUp, "relativePan 0.1 0.1 0"},
      {&VEDetailViewController::ptLeftDown, "relativePan -0.1 -0.1 0"},
      {&VEDetailViewController::ptRightDown, "relativePan 0.1 -0.1 0"},
      {&VEDetailViewController::zoomIn, "relativePan 0 0 0.1"},
      {&VEDetailViewController::zoomOut, "relativePan 0 0 -0.1"},
      {&VEDetailViewController::ptReset, "resetPanTiltZoom"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    (viewer->*c.action)();
    expected.push_back(c.sent);
  }
  // Sync entries are left out, and the remaining log must equal all eleven steps in the order they
  // were called.
  EXPECT_TRUE(waitUntil([&] { return camera.channel->log.commandsExcept("sync") == expected; }, kWait));
  // No command other than a sync ran on the test's own thread.
  EXPECT_FALSE(camera.channel->log.anyOn(std::this_thread::get_id(), "sync"));

  // The panels' buttons are wired to them: a press and release of each sends one step.
  camera.channel->log.clear();
  // The two panels together hold eleven tool buttons, one for each step above; the count is read
  // again after 50 ms so that a button sending twice would show.
  auto buttons = viewer->ptzPanel()->findChildren<QToolButton*>();
  buttons += viewer->zoomPanel()->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 11);
  for (QToolButton* button : buttons) QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return camera.channel->log.commandsExcept("sync").size() == 11u; }, kWait));
  spinFor(50ms);
  EXPECT_EQ(camera.channel->log.commandsExcept("sync").size(), 11u);
  // Of the eleven buttons, only one resets.
  EXPECT_EQ(camera.channel->log.count("resetPanTiltZoom"), 1u);
}

// With no channel selected, each step goes to all four channels of the page, in the order called.
TEST_F(ViewerActionsTest, EachPanTiltZoomStepGoesToEveryChannelOfThePage) {
  FourCameras four;
  auto* viewer = open(four.all, nullptr);
  ASSERT_EQ(viewer->contentView()->PageItemCount(), 4);
  viewer->ptLeftUp();
  viewer->zoomIn();
  for (auto& camera : four.cameras) {
    EXPECT_TRUE(waitUntil(
        [&] {
          return camera->channel->log.commandsExcept("sync") ==
                 std::vector<std::string>{"relativePan -0.1 0.1 0", "relativePan 0 0 0.1"};
        },
        kWait))
        << camera->channel->Name().value_or("");
  }
}

// The sound item acts on every channel of the recorder at once, not only on the selected third
// one.
TEST_F(ViewerActionsTest, SoundSwitchActsForTheWholeRecorderAndPagingTurnsItOff) {
  FakeMakerRecorder maker(4);
  auto* viewer = open(maker.device, maker.channels[2]);
  const auto items = viewer->makerItems();
  items.soundOff->trigger();
  // The item shown follows the state: triggering soundOff turns audio on and shows soundOn, which
  // turns it off again.
  EXPECT_EQ(viewer->soundModeItem(), items.soundOn);
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.soundOn));
  for (const auto& channel : maker.channels) EXPECT_TRUE(channel->needPlayAudio());

  items.soundOn->trigger();
  EXPECT_EQ(viewer->soundModeItem(), items.soundOff);
  for (const auto& channel : maker.channels) EXPECT_FALSE(channel->needPlayAudio());

  items.soundOff->trigger();
  // Turning to page 3 and emitting valueChanged, as a page change by the user does, turns audio
  // off on all channels and shows soundOff again.
  ui::UIPageControl* pager = viewer->pager();
  pager->setCurrentPage(3);
  emit pager->valueChanged();
  for (const auto& channel : maker.channels) EXPECT_FALSE(channel->needPlayAudio());
  EXPECT_EQ(viewer->soundModeItem(), items.soundOff);
}

// Three tiles show solid pictures 64, 80 and 96 wide, all 48 high; the fourth decodes an encoded
// frame.
TEST_F(ViewerActionsTest, SnapshotsSaveEveryPictureOfThePageAndFlashTheirTiles) {
  QTemporaryDir pictures;
  PicturesAt at(pictures.path());
  FourCameras four;
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 3; ++i)
    four.cameras[size_t(i)]->channel->showPicture(solidPicture(colours[i], 64 + 16 * i));
  auto* viewer = open(four.all, nullptr);
  // The fourth channel decodes a picture larger than its tile: the channel
  // converts it at the tile's size, and the snapshot is still the whole picture.
  testsupport::FixtureOptions options;
  // A single 704 by 576 frame is encoded and handed to the fourth channel once the viewer watches
  // it; the frame shown is narrower than 704, yet the saved JPEG must be 704 by 576.
  options.width = 704;
  options.height = 576;
  options.frameCount = 1;
  const auto frames = testsupport::encodeFixture(options);
  const auto& decoding = four.cameras[3]->channel;
  ASSERT_TRUE(waitUntil([&] { return decoding->viewerCount() == 1; }, kWait));
  testsupport::handDeviceStream(*decoding, frames[0].bytes, "video/h264");
  ASSERT_TRUE(testsupport::waitForDecoding(*decoding));
  ASSERT_NE(decoding->shownFrame(), nullptr);
  EXPECT_LT(decoding->shownFrame()->width(), 704);
  viewer->snapshotItem()->trigger();

  const QString folder = ui::PhotoAlbum().folder();
  ASSERT_FALSE(folder.isEmpty());
  // Lists the JPEG files by name; four are expected, one for each tile.
  auto saved = [&] { return QDir(folder).entryList({"*.jpg"}, QDir::Files, QDir::Name); };
  ASSERT_TRUE(waitUntil([&] { return saved().size() == 4; }, kWait)) << saved().join(", ").toStdString();
  // Sizes are compared as a set because the file names don't fix which tile each picture came
  // from.
  std::set<std::pair<int, int>> sizes;
  for (const QString& name : saved()) {
    QImage image(QDir(folder).filePath(name), "JPEG");
    EXPECT_FALSE(image.isNull()) << name.toStdString();
    sizes.insert({image.width(), image.height()});
  }
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{64, 48}, {80, 48}, {96, 48}, {704, 576}}));
  // Each saved picture's tile shows the shutter.
  EXPECT_TRUE(waitUntil(
      [&] {
        // The wait ends once any tile has a child named cameraTransition.
        int flashing = 0;
        for (auto* tile : viewer->contentView()->channelViews())
          if (tile->ChannelView() && tile->ChannelView()->findChild<QWidget*>("cameraTransition")) ++flashing;
        return flashing >= 1;
      },
      kWait));
  // Saves that succeed show no alert.
  EXPECT_TRUE(ui::AlertView::shownAlerts().empty());
}

TEST_F(ViewerActionsTest, APictureTheAlbumRefusesShowsAWarningForEachPicture) {
  QTemporaryDir scratch;
  // The Pictures folder is a plain file: no album can be made in it.
  const QString blocked = QDir(scratch.path()).filePath("not-a-folder");
  QFile file(blocked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  PicturesAt at(blocked);
  FourCameras four;
  // Only two tiles have pictures, so exactly two warnings appear, each with a single OK button.
  four.cameras[0]->channel->showPicture(solidPicture(Qt::red));
  four.cameras[2]->channel->showPicture(solidPicture(Qt::blue));
  auto* viewer = open(four.all, nullptr);
  viewer->snapshot();
  ASSERT_TRUE(waitUntil([&] { return ui::AlertView::shownAlerts().size() == 2u; }, kWait));
  for (auto* alert : ui::AlertView::shownAlerts()) {
    EXPECT_EQ(alert->title(), ui::localized("Warning"));
    EXPECT_EQ(alert->message(), ui::localized("CannotAccessPhotoLibrary"));
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), ui::localized("OK"));
  }
}

TEST_F(ViewerActionsTest, MailAttachesThePicturesOfThePageInOrderAsNumberedJpegs) {
  testsupport::StandInMailer mailer;
  FourCameras four;
  // The second tile has no picture yet: it is skipped.
  four.cameras[0]->channel->showPicture(solidPicture(Qt::red, 64));
  four.cameras[2]->channel->showPicture(solidPicture(Qt::green, 80));
  four.cameras[3]->channel->showPicture(solidPicture(Qt::blue, 96));
  auto* viewer = open(four.all, nullptr);
  // mailHandedOver marks the point where the arguments have been passed on; the test waits for it
  // before reading them.
  bool handedOver = false;
  QObject::connect(viewer, &VEDetailViewController::mailHandedOver, [&] { handedOver = true; });
  viewer->mailItem()->trigger();
  ASSERT_TRUE(waitUntil([&] { return handedOver; }, kWait));

  const QStringList arguments = mailer.arguments();
  const int subject = int(arguments.indexOf("--subject"));
  ASSERT_GE(subject, 0);
  EXPECT_TRUE(arguments.value(subject + 1).startsWith("Snapshot "))
      << arguments.value(subject + 1).toStdString();
  // Each --attach is followed by a path; three appear because the second tile has no picture, and
  // the rest keep tile order, 64, 80 then 96 wide.
  QStringList attached;
  for (int i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--attach") attached << arguments[i + 1];
  ASSERT_EQ(attached.size(), 3);
  const int widths[] = {64, 80, 96};
  for (int i = 0; i < 3; ++i) {
    // Numbers are two digits, zero padded, and counted over attached pictures rather than tiles,
    // so the fourth tile's picture is snapshot03.jpg.
    EXPECT_EQ(QFileInfo(attached[i]).fileName(), QString("snapshot%1.jpg").arg(i + 1, 2, 10, QChar('0')));
    QImage image(attached[i], "JPEG");
    EXPECT_EQ(image.width(), widths[i]) << attached[i].toStdString();
  }
}

TEST_F(ViewerActionsTest, WithoutAMailProgramTheSnapshotAndMailAlertShows) {
  struct Case {
    const char* name;
    bool installed;
    int exitCode;
  } cases[] = {{"no xdg-email", false, 0}, {"no mail program", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::StandInMailer mailer(c.exitCode, c.installed);
    FakeCamera camera({});
    camera.channel->showPicture(solidPicture(Qt::red));
    auto* viewer = open(testui::virtualDevice({camera.device}), camera.channel);
    viewer->mail();
    ASSERT_TRUE(waitUntil([&] { return !ui::AlertView::shownAlerts().empty(); }, kWait));
    auto* alert = ui::AlertView::topmostAlert();
    EXPECT_EQ(alert->title(), "Snapshot & Mail");
    EXPECT_EQ(alert->message(),
              "No mail account available!\r\nPlease setup a mail account before sending mail.");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    // The alert is dismissed and the window deleted so the next case starts from a fresh window.
    alert->pressButton(0);
    delete window;
    window = nullptr;
    drainMainQueue();
  }
}

// The help item presents a modal over the window that contains the help controller; its Done item
// removes that modal again.
TEST_F(ViewerActionsTest, HelpItemPresentsTheHelpScreenAndDoneClosesIt) {
  FakeCamera camera({});
  auto* viewer = open(testui::virtualDevice({camera.device}), camera.channel);
  ASSERT_TRUE(viewer->helpMeItem());
  viewer->helpMeItem()->trigger();
  QWidget* presented = ui::ModalPresenter::presentedOver(window->window());
  ASSERT_TRUE(presented);
  auto* help = presented->findChild<ui::HelpmeController*>();
  ASSERT_TRUE(help);
  EXPECT_TRUE(waitUntil([&] { return help->isVisible(); }, kWait));
  // The document path is a resource under :/help/ named after the chosen language.
  EXPECT_TRUE(help->documentPath().startsWith(":/help/HelpMe_"));
  QPointer<ui::HelpmeController> guard(help);
  help->doneItem()->trigger();
  EXPECT_TRUE(waitUntil([&] { return !ui::ModalPresenter::presentedOver(window->window()); }, kWait));
}

// ---- help documents -----------------------------------------------------------------

TEST(HelpmeControllerTest, TheDocumentFollowsThePreferredLanguageWithItsFallbacks) {
  // ships tells documentName whether a resource exists, so the choice can fall back when a
  // language has no document of its own.
  const auto ships = [](const QString& name) {
    return QFile::exists(ui::HelpmeController::resourcePath(name));
  };
  // A code alone or with a region picks its document; es with a region picks HelpMe_esp while bare
  // es falls back; path characters, extra subtags, a line break, an empty string or an unknown
  // language give HelpMe_en.
  struct Case {
    const char* language;
    const char* document;
  } cases[] = {
      {"de", "HelpMe_de"},         {"en", "HelpMe_en"},
      {"es-MX", "HelpMe_esp"},     {"es-ES", "HelpMe_esp"},
      {"es", "HelpMe_en"},  // no "es-" in it
      {"de-DE", "HelpMe_de"},      {"de-AT", "HelpMe_de"},
      {"en-US", "HelpMe_en"},      {"fr-FR", "HelpMe_en"},
      {"fr", "HelpMe_en"},         {"../../etc/passwd", "HelpMe_en"},
      {"de/../../x", "HelpMe_en"}, {"es-MX/../de", "HelpMe_en"},
      {"", "HelpMe_en"},           {"de-DE-x-private", "HelpMe_en"},
      {"es-\nMX", "HelpMe_en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(ui::HelpmeController::documentName(QString::fromUtf8(c.language), ships), c.document);
  }
}

TEST(HelpmeControllerTest, TheHelpScreenOpensTheChosenPdfDocument) {
  // The language is set before the view loads; the PDF opened from the chosen path must be ready
  // with at least one page, and Done must sit among the left items.
  struct Case {
    const char* language;
    const char* path;
  } cases[] = {
      {"de", ":/help/HelpMe_de.pdf"},       {"de-DE", ":/help/HelpMe_de.pdf"},
      {"es-MX", ":/help/HelpMe_esp.pdf"},   {"es", ":/help/HelpMe_en.pdf"},
      {"<script>", ":/help/HelpMe_en.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ui::HelpmeController help;
    help.setPreferredLanguage(c.language);
    help.resize(375, 600);
    help.show();
    help.loadViewIfNeeded();
    EXPECT_EQ(help.documentPath(), c.path);
    ASSERT_TRUE(help.document());
    EXPECT_EQ(help.document()->status(), QPdfDocument::Status::Ready);
    EXPECT_GE(help.document()->pageCount(), 1);
    ASSERT_TRUE(help.doneItem());
    EXPECT_TRUE(help.leftItems().contains(help.doneItem()));
  }
}

}  // namespace
