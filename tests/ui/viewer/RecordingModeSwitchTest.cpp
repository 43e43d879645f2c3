// The viewer's recording-mode switch as the user sees it: the toolbar paints
// it On (a red dot) or Off after the recorder's reports, told on the model's
// thread, many of them while the GUI thread is busy, with the focus moved by
// the page control onto another recorder's channel and back; pressing it asks
// the recorder and waits for its answer.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/ui/ViewerFakes.h"
#include "tests/ui/viewer/ViewerWindowFixture.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/Toolbar.h"
#include "ui/kit/UIPageControl.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::onModel;
using testsupport::waitUntil;
using testui::FakeMakerRecorder;
using ui::VEDetailViewController;

namespace {

constexpr auto kWait = 30000ms;

// What the toolbar paints for the switch: "On" (its red dot) or "Off";
// "waiting" while it is disabled, "none" when it is not shown.
std::string paintedSwitch(const VEDetailViewController& viewer) {
  const auto items = viewer.makerItems();
  QToolButton* button = nullptr;
  for (QAction* item : {items.recordingOn, items.recordingOff}) {
    QToolButton* each = viewer.toolbarPlayback()->buttonFor(item);
    if (each && each->isVisible()) button = each;
  }
  if (!button) return "none";
  if (!button->isEnabled()) return "waiting";
  const QImage image = button->grab().toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > 200 && c.green() < 90 && c.blue() < 80;
    }
  return red > 20 ? "On" : "Off";
}

// One recording-mode report: on (recording always) or off, and its channel number.
struct Told {
  bool on;
  int32_t channel;
};

class RecordingModeSwitchTest : public testui::ViewerWindowFixture {
 protected:
  void SetUp() override { ui::setIdiom(ui::Idiom::Phone); }

  // The viewer on the first recorder's first channel, the second recorder's
  // channels on the pages after the first one's.
  VEDetailViewController* openOnTwoRecorders() {
    auto* viewer = open(testui::virtualDevice({first.device, second.device}), first.channels[0]);
    receiver = first.device->detegateToDetailView();
    EXPECT_TRUE(receiver);
    return viewer;
  }

  // Clicks the page control's right or left half until the viewer shows `page`.
  void pageTo(VEDetailViewController& viewer, int page) {
    ui::UIPageControl* pager = viewer.pager();
    for (int guard = 0; guard < 8 && viewer.contentView()->currentPageIndex() != page; ++guard) {
      const bool forward = viewer.contentView()->currentPageIndex() < page;
      const QPoint at(forward ? pager->width() * 3 / 4 : pager->width() / 4, pager->height() / 2);
      QTest::mouseClick(pager, Qt::LeftButton, {}, at);
      QTest::qWait(0);
    }
    ASSERT_EQ(viewer.contentView()->currentPageIndex(), page);
  }

  // The first recorder tells `reports` on the model's thread at once, while
  // the GUI thread waits for it, then a speed; returns once the GUI thread has
  // taken them all (the speed label shows the speed told last).
  void tell(const VEDetailViewController& viewer, const std::vector<Told>& reports) {
    speed = speed == 2000 ? 4000 : 2000;
    onModel([&] {
      for (const Told& each : reports) {
        if (each.on)
          receiver->deviceOnRecAlways(first.device, each.channel);
        else
          receiver->deviceOnRecordOff(first.device, each.channel);
      }
      receiver->deviceOnPlaybackSpeed(first.device, 0, speed);
    });
    const QString label = VEDetailViewController::speedLabel(speed);
    ASSERT_TRUE(waitUntil([&] { return viewer.playSpeed()->text() == label; }, kWait));
  }

  FakeMakerRecorder first{2};
  FakeMakerRecorder second{2};
  std::shared_ptr<core::DeviceDelegate> receiver;
  int speed = 1000;
};

std::vector<Told> alternating(int count, bool lastOn) {
  std::vector<Told> reports;
  for (int i = count - 1; i >= 0; --i) reports.push_back({(i % 2 == 0) == lastOn, i % 2});
  return reports;
}

}  // namespace

TEST_F(RecordingModeSwitchTest, TheSwitchShowsTheLatestModeReportedForTheFocusedChannelsRecorder) {
  struct Case {
    const char* name;
    bool before;       // the mode shown before, reported with the first recorder's channel in view
    bool otherInView;  // the reports come with the second recorder's channel in view
    std::vector<Told> reports;
    const char* shows;
  };
  const std::vector<Case> cases = {
      {"off, then on for another channel", false, false, {{false, 0}, {true, 1}}, "On"},
      {"on, then off for another channel", true, false, {{true, 1}, {false, 0}}, "Off"},
      {"a thousand alternations ending on", false, false, alternating(1000, true), "On"},
      {"a thousand alternations ending off", true, false, alternating(1001, false), "Off"},
      // "On" is the first recorder's, not the recorder in view: it changes
      // nothing, and an "off" told before it still counts.
      {"another recorder in view: off, then on", true, true, {{false, 0}, {true, 1}}, "Off"},
      {"another recorder in view: on, off, on", true, true, {{true, 0}, {false, 1}, {true, 0}}, "Off"},
      {"another recorder in view: on alone", false, true, {{true, 0}}, "Off"},
      {"another recorder in view: on alone while On", true, true, {{true, 1}}, "On"},
  };
  auto* viewer = openOnTwoRecorders();
  ASSERT_TRUE(receiver);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    pageTo(*viewer, 0);
    tell(*viewer, {{each.before, 0}});
    ASSERT_EQ(paintedSwitch(*viewer), each.before ? "On" : "Off");
    if (each.otherInView) {
      pageTo(*viewer, 2);
      ASSERT_EQ(viewer->selectedChannel(), second.channels[0]);
    }
    tell(*viewer, each.reports);
    EXPECT_EQ(paintedSwitch(*viewer), each.shows);
  }
}

TEST_F(RecordingModeSwitchTest, PressedTheSwitchWaitsForTheRecordersAnswer) {
  auto* viewer = openOnTwoRecorders();
  ASSERT_TRUE(receiver);
  const auto items = viewer->makerItems();
  tell(*viewer, {{false, 0}});
  ASSERT_EQ(paintedSwitch(*viewer), "Off");

  QTest::mouseClick(viewer->toolbarPlayback()->buttonFor(items.recordingOff), Qt::LeftButton);
  EXPECT_EQ(paintedSwitch(*viewer), "waiting");
  ASSERT_TRUE(waitUntil([&] { return first.source->log.count("setRecordingAlways 0") == 1; }, kWait));
  // The recorder's poll still says off before the new mode is in: the switch
  // shows that, and the answer after it.
  tell(*viewer, {{false, 0}, {true, 0}});
  EXPECT_EQ(paintedSwitch(*viewer), "On");

  QTest::mouseClick(viewer->toolbarPlayback()->buttonFor(items.recordingOn), Qt::LeftButton);
  EXPECT_EQ(paintedSwitch(*viewer), "waiting");
  ASSERT_TRUE(waitUntil([&] { return first.source->log.count("setRecordingOff 0") == 1; }, kWait));
  tell(*viewer, {{false, 1}});
  EXPECT_EQ(paintedSwitch(*viewer), "Off");
}
