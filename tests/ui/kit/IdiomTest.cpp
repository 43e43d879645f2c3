/*
 * Tests the idiom helpers: classifying a screen size as phone or tablet, and reading a --idiom
 * option from the arguments. It also covers the process-wide idiom set by chooseIdiom or setIdiom,
 * and orientation, which is taken from the top-level window's size. turnDevice resizes that window
 * to the requested orientation.
 */
#include "ui/kit/Idiom.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace {

using ui::Idiom;
using ui::Orientation;

TEST(Idiom, ATabletHasAShorterSideOfAtLeast768LogicalPixels) {
  struct Case {
    QSize screen;
    Idiom idiom;
  };
  // Only the shorter side counts, so 1920x1080 is a tablet on its 1080 and 1024x767 a phone by one
  // pixel. An empty size is a phone.
  const Case cases[] = {
      {{1024, 768}, Idiom::Tablet}, {{768, 1024}, Idiom::Tablet}, {{1920, 1080}, Idiom::Tablet},
      {{1024, 767}, Idiom::Phone},  {{375, 667}, Idiom::Phone},   {{0, 0}, Idiom::Phone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()));
    EXPECT_EQ(ui::idiomForScreen(c.screen), c.idiom);
  }
}

TEST(Idiom, TheCommandLineOptionOverridesTheScreen) {
  struct Case {
    QStringList arguments;
    std::optional<Idiom> idiom;
  };
  // The value is matched without regard to case. An unknown value, or no option at all, gives no
  // idiom.
  const Case cases[] = {
      {{"viewer", "--idiom=tablet"}, Idiom::Tablet},
      {{"viewer", "--idiom=phone"}, Idiom::Phone},
      {{"viewer", "--idiom=Phone"}, Idiom::Phone},
      {{"viewer", "--idiom=watch"}, std::nullopt},
      {{"viewer"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(ui::idiomFromArguments(c.arguments), c.idiom);
  }
  ui::chooseIdiom({"viewer", "--idiom=tablet"});
  EXPECT_TRUE(ui::isTablet());
  ui::chooseIdiom({"viewer", "--idiom=phone"});
  EXPECT_EQ(ui::idiom(), Idiom::Phone);
  ui::setIdiom(Idiom::Tablet);
  EXPECT_EQ(ui::idiom(), Idiom::Tablet);
}

TEST(Idiom, AWindowIsUprightWhileTallerThanWide) {
  EXPECT_EQ(ui::orientationOf(QSize(320, 480)), Orientation::Upright);
  EXPECT_EQ(ui::orientationOf(QSize(480, 320)), Orientation::Wide);
  // A square is not taller than wide, so it counts as Wide.
  EXPECT_EQ(ui::orientationOf(QSize(400, 400)), Orientation::Wide);
  QWidget window;
  window.resize(300, 500);
  QWidget child(&window);
  child.resize(200, 10);
  EXPECT_EQ(ui::orientationOf(&child), Orientation::Upright) << "the window's aspect counts";
}

}  // namespace

TEST(Idiom, TurningTheDeviceSwapsTheSidesOfAWindowOfTheOtherOrientation) {
  struct Case {
    QSize window;
    Orientation to;
    QSize turned;
  };
  const Case cases[] = {
      {{480, 320}, Orientation::Upright, {320, 480}}, {{320, 480}, Orientation::Upright, {320, 480}},
      {{320, 480}, Orientation::Wide, {480, 320}},    {{480, 320}, Orientation::Wide, {480, 320}},
      {{400, 400}, Orientation::Upright, {400, 401}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()));
    QWidget window;
    window.resize(c.window);
    QWidget child(&window);
    ui::turnDevice(&child, c.to);
    EXPECT_EQ(window.size(), c.turned);
    EXPECT_EQ(ui::orientationOf(&child), c.to);
  }
}
