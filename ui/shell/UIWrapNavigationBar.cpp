/*
 * Gives a navigation bar the kit image named by kBackgroundImage.
 */
#include "ui/shell/UIWrapNavigationBar.h"

#include "ui/kit/KitImage.h"
#include "ui/kit/NavigationBar.h"

namespace ui {

void UIWrapNavigationBar::wrap(NavigationBar& bar) {
  bar.setBackgroundImage(kitImage(kBackgroundImage));
}

}  // namespace ui
