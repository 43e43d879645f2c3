// The playback selectors and an Orlu tile with its timeline in a real window,
// saved as pictures, for looking at under Xvfb.
//   playback_shot tablet|phone|timeline|track OUTPUT.png
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/Dispatch.h"
#include "tests/ui/PlaybackFakes.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/playback/PVPlaybackControlViewController2.h"
#include "ui/playback/PVPlaybackControlViewController_iPhone.h"
#include "ui/timeline/UITimeTrackView.h"
#include "ui/timeline/UITimelineController.h"

// Builds the scene named by the first argument ("tablet" if none): anything other than tablet,
// phone or track gets the tile with its timeline. It grabs the window after 1500 ms and writes the
// picture to the second argument, or to "<kind>.png". The process exits with 1 only when the save
// fails.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Called once, right after the QApplication exists and before any view is built.
  platform::attachMainQueue();
  const QString kind = argc > 1 ? argv[1] : "tablet";
  const QString output = argc > 2 ? argv[2] : kind + ".png";
  auto source = std::make_shared<testui::RecordingsSource>();
  const QDate today = QDate::currentDate();
  // Today's date is appended, so the current day is always listed. When today is the 3rd, 7th, 8th
  // or 12th, the list holds that day twice.
  source->setDays(today.year(), today.month(), {3, 7, 8, 12, today.day()});
  source->setMinutes(today.year(), today.month(), today.day(), {600, 601, 602, 630, 631, 900, 901, 1380});
  auto channel = testui::makerChannelWith(source);
  auto orlu = core::create<testui::FakeOrluChannel>();
  QWidget window;
  // The phone scene gets 320x480; every other scene gets 800x700.
  window.resize(kind == "phone" ? 320 : 800, kind == "phone" ? 480 : 700);
  // Only the window's own background: a bare rule would reach every view in it
  // and paint the selectors' labels dark, which the program does not.
  window.setObjectName("shot");
  window.setStyleSheet("#shot { background: #203040; }");
  if (kind == "tablet") {
    auto* selector = new ui::PVPlaybackControlViewController2;
    auto* popover = new ui::Popover(selector, &window);
    // The selector and its popover are linked both ways: the popover was built around the
    // selector, and the selector is told which popover holds it.
    selector->setMyPopoverController(popover);
    selector->setCurrentDevice(channel);
    selector->setCurrentChannelNo(1);
    selector->setLastSelectedDateTime(platform::now());
    window.show();
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(20, 0, 40, 10);
    anchor->show();
    // Presented only after the window and the 40x10 anchor at (20, 0) are shown.
    popover->presentFrom(anchor);
  } else if (kind == "phone") {
    auto* selector = new ui::PVPlaybackControlViewController_iPhone;
    selector->setCurrentDevice(channel);
    selector->setLastSelectedTimeInterval(600);
    auto* stack = new ui::NavigationStack(selector, &window);
    // The stack covers the whole 320x480 phone window.
    stack->setGeometry(0, 0, 320, 480);
    window.show();
  } else if (kind == "track") {
    // Over a picture-like background, as in the viewer.
    window.setStyleSheet("#shot, #page { background: #506070; }");
    auto* page = new QWidget(&window);
    page->setObjectName("page");
    page->setGeometry(0, 0, 800, 700);
    auto* track = new ui::UITimeTrackView(QRect(20, 40, 600, 40), page);
    const double now = platform::secondsSince1970(platform::now());
    // Turns an offset in seconds from now into a time point. For example, -3000 is fifty minutes
    // ago.
    auto at = [now](double offset) { return platform::fromSecondsSince1970(now + offset); };
    // Spans, in minutes from now: -50 to -25, -15 to -5, +5 to +30, and +40 to +50. The track
    // therefore shows segments on both sides of the present.
    orlu->setAnswer(
        {core::Record::recordFrom(at(-3000), at(-1500), 1), core::Record::recordFrom(at(-900), at(-300), 3),
         core::Record::recordFrom(at(300), at(1800), 4), core::Record::recordFrom(at(2400), at(3000), 6)});
    track->setChannel(orlu);
    window.show();
  } else {
    auto* tile = new ui::UIChannelScrollView(QRect(20, 20, 480, 360), &window);
    tile->setUseChannelController(true);
    tile->setChannel(orlu);
    const double now = platform::secondsSince1970(platform::now());
    // Spans, in minutes from now: -90 to -40, -20 to -10, and +5 to about +33.
    orlu->setAnswer({core::Record::recordFrom(platform::fromSecondsSince1970(now - 5400),
                                              platform::fromSecondsSince1970(now - 2400), 1),
                     core::Record::recordFrom(platform::fromSecondsSince1970(now - 1200),
                                              platform::fromSecondsSince1970(now - 600), 3),
                     core::Record::recordFrom(platform::fromSecondsSince1970(now + 300),
                                              platform::fromSecondsSince1970(now + 2000), 4)});
    window.show();
    // Runs 200 ms after the window is shown. The fake's frame time is set to now, and the tile's
    // timeline controller is told the channel's frame changed. `orlu` and `tile` are captured by
    // value, which keeps the channel alive.
    QTimer::singleShot(200, [orlu, tile, now] {
      orlu->setFrameTime(now);
      tile->timelineControl()->didUpdateFrameOfChannel(orlu);
    });
  }
  int status = 0;
  // 1500 ms leaves room for layout and for the 200 ms update. `status` is read after `app.exec()`
  // returns, which happens once `quit` runs here.
  QTimer::singleShot(1500, [&] {
    QPixmap shot = window.screen()->grabWindow(window.winId());
    // `QPixmap::save` picks the format from the file name's extension.
    if (!shot.save(output)) status = 1;
    app.quit();
  });
  app.exec();
  return status;
}
