#pragma once
// Phone or tablet, and upright or wide.
//
// The idiom is chosen once at start: from the command-line option
// "--idiom=phone" or "--idiom=tablet" when given, otherwise tablet when the
// primary screen's shorter side is at least 768 logical pixels. Tests set it
// explicitly. The orientation follows a window's (or a view's) aspect: upright
// while it is taller than wide; a square counts as wide.
//
// Threads: `idiom`, `isTablet` and `setIdiom` from any thread; `chooseIdiom`
// on the GUI thread.
#include <QSize>
#include <QStringList>
#include <optional>

class QWidget;

namespace ui {

enum class Idiom { Phone, Tablet };
enum class Orientation { Upright, Wide };

// The idiom in use; chosen from the primary screen on first use when
// `chooseIdiom` has not run.
Idiom idiom();
inline bool isTablet() {
  return idiom() == Idiom::Tablet;
}
void setIdiom(Idiom idiom);

// Chooses the idiom from the command line, else the primary screen.
void chooseIdiom(const QStringList& arguments);
// The idiom named by "--idiom=..." among `arguments`; none when absent or unknown.
std::optional<Idiom> idiomFromArguments(const QStringList& arguments);
// The idiom for a screen of `size` logical pixels.
Idiom idiomForScreen(QSize size);

Orientation orientationOf(QSize size);
// The orientation of the view's window.
Orientation orientationOf(const QWidget* view);
// Turns the device to `orientation`, as a screen asks the phone platform to.
// Here the device is the view's window: one of the other orientation swaps its
// width and height (a square is turned upright by one point more in height).
// A window already in that orientation stays as it is.
void turnDevice(QWidget* view, Orientation orientation);

}  // namespace ui
