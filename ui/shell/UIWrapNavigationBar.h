#pragma once
// The connection list's navigation bar: the image "SearchbarBackground"
// stretched over the whole bar in place of the plain background.
//
// Threads: GUI thread only.
namespace ui {

class NavigationBar;

class UIWrapNavigationBar {
 public:
  static constexpr const char* kBackgroundImage = "SearchbarBackground.png";
  // Gives `bar` the background image.
  static void wrap(NavigationBar& bar);
};

}  // namespace ui
