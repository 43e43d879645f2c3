/*
 * Keeps the chosen idiom in one atomic integer, with -1 meaning unchosen, so idiom() can read it
 * from any thread and fill it lazily from the primary screen. chooseIdiom and setIdiom overwrite
 * it. The orientation helpers work from a size alone.
 */
#include "ui/kit/Idiom.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <atomic>

#include "platform/Log.h"

namespace ui {
namespace {

constexpr int kUnchosen = -1;
std::atomic<int> chosenIdiom{kUnchosen};

Idiom idiomOfPrimaryScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? idiomForScreen(screen->size()) : Idiom::Phone;
}

}  // namespace

Idiom idiom() {
  int value = chosenIdiom.load();
  if (value == kUnchosen) {
    int expected = kUnchosen;
    // The exchange stores only while the value is still unchosen. A setIdiom that lands first is
    // kept, and racing callers all return the value that landed first.
    chosenIdiom.compare_exchange_strong(expected, static_cast<int>(idiomOfPrimaryScreen()));
    value = chosenIdiom.load();
  }
  return static_cast<Idiom>(value);
}

void setIdiom(Idiom idiom) {
  chosenIdiom.store(static_cast<int>(idiom));
}

void chooseIdiom(const QStringList& arguments) {
  setIdiom(idiomFromArguments(arguments).value_or(idiomOfPrimaryScreen()));
}

std::optional<Idiom> idiomFromArguments(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    if (!argument.startsWith(QLatin1String("--idiom="))) continue;
    // mid(8) drops the eight characters of "--idiom=". An unknown name is logged and the search
    // goes on through the later arguments.
    const QString name = argument.mid(8).toLower();
    if (name == QLatin1String("phone")) return Idiom::Phone;
    if (name == QLatin1String("tablet")) return Idiom::Tablet;
    platform::log("Unknown idiom: " + name.toStdString() + " (phone or tablet)");
  }
  return std::nullopt;
}

Idiom idiomForScreen(QSize size) {
  return std::min(size.width(), size.height()) >= 768 ? Idiom::Tablet : Idiom::Phone;
}

Orientation orientationOf(QSize size) {
  return size.height() > size.width() ? Orientation::Upright : Orientation::Wide;
}

Orientation orientationOf(const QWidget* view) {
  return orientationOf(view->window()->size());
}

void turnDevice(QWidget* view, Orientation orientation) {
  QWidget* window = view->window();
  const QSize size = window->size();
  if (orientationOf(size) == orientation) return;
  QSize turned = size.transposed();
  if (orientation == Orientation::Upright && turned.height() <= turned.width())
    turned.setHeight(turned.width() + 1);
  window->resize(turned);
}

}  // namespace ui
