// The kit's views, one page each, shown in a real window and saved as PNG files:
//
//   kit_gallery OUTPUT_FOLDER
//
// scripts/screenshot runs it under Xvfb. Every page is a top-level window of a
// fixed size; under the xcb platform the picture is taken from the X server, so
// it shows what the window system really shows. To add a view, add a page to
// `pages()`.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <memory>

#include "ui/grid/PlaybackProgressSlider.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BusyOverlay.h"
#include "ui/kit/HorizontalPicker.h"
#include "ui/kit/KitImage.h"
#include "ui/kit/MonthCalendar.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/Screen.h"
#include "ui/kit/SplitView.h"
#include "ui/kit/StretchableImage.h"
#include "ui/kit/StringTable.h"

namespace {

// Colour of marked picker items, and of the selected item on every picker.
const QColor kHighlight(255, 53, 0);

// A screen with a plain body: a dark area with a caption, standing in for real content.
class Placeholder : public ui::Screen {
 public:
  // Caption colour follows the background: a lightness above 128, as with the (245, 245, 245) help
  // page, gets dark grey text; the default dark background gets light grey.
  Placeholder(const QString& title, const QString& body, QColor background = QColor(24, 25, 28)) {
    setTitle(title);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(body, this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(background.lightness() > 128 ? "color: rgb(60,60,60); font-size: 15px;"
                                                      : "color: rgb(150,150,150); font-size: 15px;");
    layout->addWidget(label);
  }
};

// A screen listing connections, as the master of the split view shows them.
class ListScreen : public ui::Screen {
 public:
  // Row 1 starts selected so the page shows the selected-row style. The preferred size is used
  // when the screen opens in a popover.
  ListScreen() {
    setTitle("Connections");
    setPreferredPopoverSize({320, 600});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new QListWidget(this);
    list->setStyleSheet(
        "QListWidget { background: rgb(30,31,34); color: white; border: none; font-size: 15px; }"
        "QListWidget::item { padding: 14px; border-bottom: 1px solid rgb(12,13,15); }"
        "QListWidget::item:selected { background: rgb(90,58,42); }");
    for (const char* name : {"Front door", "Warehouse recorder", "Parking", "Office camera"})
      list->addItem(name);
    list->setCurrentRow(1);
    layout->addWidget(list);
  }
};

// The action is parented to owner, so it is deleted with it. An icon is set only when an image
// name is given.
QAction* item(QObject* owner, const QString& text, const QString& image = {}) {
  auto* action = new QAction(text, owner);
  if (!image.isEmpty()) action->setIcon(QIcon(ui::kitImage(image)));
  return action;
}

// Returns a new top-level window, owned by the caller, with content centred inside 16 px margins
// on a filled background.
QWidget* framed(QWidget* content, QSize size, QColor background = QColor(24, 25, 28)) {
  auto* window = new QWidget;
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, background);
  window->setPalette(palette);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(content, 0, Qt::AlignCenter);
  window->resize(size);
  return window;
}

// The data-source lambdas capture titles by value, so the list lives as long as the picker. Length
// pickers draw marked items in the plain grey, so only the selected item shows the highlight. The
// picker scrolls only after its data source is set.
ui::HorizontalPicker* picker(QWidget* parent, QStringList titles, std::function<bool(int)> marked,
                             int selected, bool lengthPicker) {
  auto* p = new ui::HorizontalPicker(parent);
  p->setFixedSize(300, 50);
  p->setTextColor(QColor(128, 128, 128));
  p->setSelectedTextColor(Qt::white);
  p->setTextHighlightColor(lengthPicker ? QColor(128, 128, 128) : kHighlight);
  p->setSelectedTextHighlightColor(kHighlight);
  p->setHighlightHook(std::move(marked));
  p->setDataSource([titles] { return int(titles.size()); }, [titles](int i) { return titles[i]; });
  p->scrollToElement(selected);
  return p;
}

// Zero-padded two-digit labels from 00 to count − 1, for example 00 to 23 for hours.
QStringList numbers(int count) {
  QStringList out;
  for (int i = 0; i < count; ++i) out << QString::asprintf("%02d", i);
  return out;
}

// make returns the page's top-level window, which main owns and deletes after the capture.
struct Page {
  QString name;
  std::function<QWidget*()> make;
  // Runs once the window shows (opens popovers, presents screens).
  std::function<void(QWidget*)> afterShow = nullptr;
};

// The order here sets the number in each file name.
std::vector<Page> pages() {
  std::vector<Page> out;

  // A viewer with three right items is pushed over the root, so the page shows the second screen
  // of the stack.
  out.push_back(
      {"navigation-stack", [] {
         auto* stack = new ui::NavigationStack(new Placeholder("Connections", "Connection list"));
         auto* viewer = new Placeholder("Front door", "The channel's picture");
         viewer->setRightItems({item(viewer, "Snapshot"), item(viewer, "Mail"), item(viewer, "Size")});
         stack->push(viewer);
         stack->resize(480, 640);
         return stack;
       }});

  out.push_back({"navigation-bar-image", [] {
                   auto* list =
                       new Placeholder("Connections", "The connection list's bar draws its own image");
                   list->setLeftItems({item(list, "Edit")});
                   list->setRightItems({item(list, "+")});
                   auto* stack = new ui::NavigationStack(list);
                   stack->bar()->setBackgroundImage(ui::kitImage("SearchbarBackground.png"));
                   stack->resize(480, 320);
                   return stack;
                 }});

  // The help stack is presented from the root screen once the window is shown, so it covers the
  // already visible stack.
  out.push_back({"modal-presentation",
                 [] {
                   auto* stack = new ui::NavigationStack(new Placeholder("Summary", "Summary screen"));
                   stack->resize(480, 640);
                   return stack;
                 },
                 [](QWidget* window) {
                   auto* stack = static_cast<ui::NavigationStack*>(window);
                   auto* help = new Placeholder("Help", "The help document, presented over the whole window",
                                                QColor(245, 245, 245));
                   help->setLeftItems({item(help, ui::localized("Done"))});
                   stack->rootScreen()->presentModally(new ui::NavigationStack(help));
                 }});

  // The action list opens as a popover anchored at the viewer's only right item, with a smaller
  // preferred size than the list's default.
  out.push_back({"popover",
                 [] {
                   auto* viewer = new Placeholder("CH3", "Tap outside the panel to close it");
                   viewer->setRightItems({item(viewer, "Actions")});
                   auto* stack = new ui::NavigationStack(viewer);
                   stack->resize(768, 600);
                   return stack;
                 },
                 [](QWidget* window) {
                   auto* stack = static_cast<ui::NavigationStack*>(window);
                   auto* actions = new ListScreen;
                   actions->setTitle("Actions");
                   actions->setPreferredPopoverSize({300, 260});
                   auto* popover = new ui::Popover(new ui::NavigationStack(actions));
                   popover->presentFrom(stack->rootScreen()->rightItems().first(), stack);
                 }});

  // One builder for two pages that differ only in window size and in whether the master is opened.
  auto split = [](QSize size, bool openMaster) {
    return Page{openMaster ? "split-view-upright" : "split-view-wide",
                [size] {
                  auto* summary = new Placeholder("Summary", "The detail side: every channel two by two");
                  auto* split = new ui::SplitView(new ui::NavigationStack(new ListScreen),
                                                  new ui::NavigationStack(summary));
                  split->resize(size);
                  return split;
                },
                [openMaster](QWidget* window) {
                  auto* split = static_cast<ui::SplitView*>(window);
                  // Nothing is done while the master is shown. When it is hidden, its button goes
                  // on the detail's root screen, and on the upright page it is also pressed to
                  // open the master.
                  if (!split->isMasterHidden()) return;
                  auto* detail = static_cast<ui::NavigationStack*>(split->detail());
                  detail->rootScreen()->setLeftItems({split->masterItem()});
                  if (openMaster) split->masterItem()->trigger();
                }};
  };
  out.push_back(split({1024, 768}, false));
  out.push_back(split({768, 1024}, true));

  // Days 1, 5, 6, 9, 13 and so on are marked (day % 4 == 1, or day 6). refresh runs after every
  // setting so the grid is drawn with them.
  out.push_back({"month-calendar", [] {
                   auto* calendar = new ui::MonthCalendar;
                   calendar->setFixedSize(300, 320);
                   calendar->setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
                   calendar->setFirstDayOfWeek(Qt::Monday);
                   calendar->setShowsNeighbouringDays(true);
                   calendar->setHighlightHook(
                       [](const QDate& d) { return d.day() % 4 == 1 || d.day() == 6; });
                   calendar->setSelectedDate(QDate(2013, 5, 6));
                   calendar->refresh();
                   return framed(calendar, {340, 360}, QColor(235, 235, 235));
                 }});

  out.push_back({"horizontal-pickers", [] {
                   auto* panel = new QWidget;
                   auto* layout = new QVBoxLayout(panel);
                   layout->setSpacing(10);
                   auto caption = [panel](const QString& text) {
                     auto* label = new QLabel(text, panel);
                     label->setStyleSheet("color: rgb(60,60,60); font-size: 13px;");
                     return label;
                   };
                   layout->addWidget(caption("Hour"));
                   layout->addWidget(picker(
                       panel, numbers(24), [](int h) { return h >= 8 && h <= 11; }, 9, false));
                   layout->addWidget(caption("Minute"));
                   layout->addWidget(picker(
                       panel, numbers(60), [](int m) { return m % 10 < 4; }, 30, false));
                   layout->addWidget(caption("Interval (minutes)"));
                   layout->addWidget(picker(
                       panel, {"1", "5", "10", "15", "30", "60"}, [](int) { return true; }, 2, true));
                   return framed(panel, {360, 300}, QColor(245, 245, 245));
                 }});

  // Sizes are compared in logical pixels: a 128 px image at device pixel ratio 2 is 64 wide and
  // stays as it is, while a 256 px image at ratio 1 is scaled by 0.25. Each image takes two grid
  // rows, the picture above its name, five to a row.
  out.push_back({"images", [] {
                   auto* sheet = new QWidget;
                   auto* grid = new QGridLayout(sheet);
                   grid->setHorizontalSpacing(18);
                   grid->setVerticalSpacing(8);
                   int column = 0, row = 0;
                   for (const QString& name : ui::kitImageNames()) {
                     QPixmap image = ui::kitImage(name);
                     const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
                     if (size.width() > 64) {
                       image = image.scaled((QSizeF(image.size()) * (64.0 / size.width())).toSize(),
                                            Qt::KeepAspectRatio, Qt::SmoothTransformation);
                     }
                     auto* picture = new QLabel(sheet);
                     picture->setPixmap(image);
                     picture->setAlignment(Qt::AlignCenter);
                     picture->setMinimumSize(70, 40);
                     picture->setStyleSheet("background: rgb(70,72,76); border-radius: 4px;");
                     auto* label = new QLabel(name, sheet);
                     label->setStyleSheet("color: rgb(200,200,200); font-size: 11px;");
                     label->setAlignment(Qt::AlignCenter);
                     grid->addWidget(picture, row * 2, column);
                     grid->addWidget(label, row * 2 + 1, column);
                     if (++column == 5) {
                       column = 0;
                       ++row;
                     }
                   }
                   return framed(sheet, {620, 560});
                 }});

  out.push_back(
      {"stretchable-images", [] {
         struct Stretched : QWidget {
           void paintEvent(QPaintEvent*) override {
             QPainter painter(this);
             painter.fillRect(rect(), QColor(24, 25, 28));
             ui::StretchableImage("DeviceListHeader.png", 160, 0).draw(painter, QRectF(10, 10, 580, 40));
             ui::StretchableImage("DeviceCellBackground.png", 160, 0).draw(painter, QRectF(10, 60, 580, 90));
             ui::StretchableImage("DeviceCellBackgroundHighlighted.png", 160, 0)
                 .draw(painter, QRectF(10, 160, 580, 90));
             ui::StretchableImage("DeviceListFooter.png", 160, 0).draw(painter, QRectF(10, 260, 580, 40));
             // The first construction only reads the frame's size; the frame is then stretched
             // about its midpoint.
             const QSize frame = ui::StretchableImage("VideoFrame.png", 0, 0).size();
             ui::StretchableImage("VideoFrame.png", frame.width() / 2, frame.height() / 2)
                 .draw(painter, QRectF(10, 320, 280, 200));
             ui::StretchableImage("VideoFrame.png", frame.width() / 2, frame.height() / 2)
                 .draw(painter, QRectF(310, 320, 280, 200));
             // The error badge is painted over the top right of the first frame, as on a tile with
             // a stalled channel.
             painter.drawPixmap(QPointF(288 - 24, 328), ui::kitImage("error.png"));
           }
         };
         auto* w = new Stretched;
         w->resize(600, 530);
         return w;
       }});

  out.push_back({"alert",
                 [] {
                   auto* screen = new Placeholder("Add Connection", "");
                   screen->resize(480, 360);
                   return screen;
                 },
                 [](QWidget* window) {
                   // The alert is built over the shown window, so it opens on top of the
                   // placeholder.
                   auto* alert = new ui::AlertView(
                       *window, ui::localized("SettingAlertTitle"), ui::localized("SettingAlertInfo"),
                       ui::localized("SettingAlertAgree"), {ui::localized("SettingAlertDisagree")});
                   alert->show();
                 }});

  out.push_back({"busy-overlay",
                 [] {
                   auto* screen = new Placeholder("Playback", "");
                   screen->resize(480, 360);
                   return screen;
                 },
                 [](QWidget* window) {
                   auto* busy = new ui::BusyOverlay(window, ui::localized("Loading"));
                   busy->showBusy();
                 }});

  // The range is one hour (3600 s), and the value is 1400 s into it.
  out.push_back({"playback-slider", [] {
                   auto* slider = new ui::PlaybackProgressSlider;
                   slider->setFixedSize(420, 12);
                   slider->setMinimumValue(1367830800);
                   slider->setMaximumValue(1367830800 + 3600);
                   slider->setValue(1367830800 + 1400);
                   return framed(slider, {460, 90});
                 }});
  return out;
}

// Under xcb the picture comes from the X server, including popovers and alerts as the window
// system shows them. On other platforms, or with no screen, the widget renders itself.
QPixmap capture(QWidget* window) {
  if (QGuiApplication::platformName() == "xcb") {
    if (QScreen* screen = window->screen()) return screen->grabWindow(window->winId());
  }
  return window->grab();
}

}  // namespace

// Exits with 1 if the folder cannot be made or if any page fails to show or save; the other pages
// are still written.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("kit_gallery");
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("screenshots");
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
    return 1;
  }
  int number = 1;
  int failures = 0;
  for (const Page& page : pages()) {
    std::unique_ptr<QWidget> window(page.make());
    window->setWindowTitle(page.name);
    window->move(0, 0);
    window->show();
    // A page whose window never shows is counted as a failure and skipped.
    if (!QTest::qWaitForWindowExposed(window.get())) {
      std::fprintf(stderr, "%s: the window did not show\n", qPrintable(page.name));
      ++failures;
      continue;
    }
    if (page.afterShow) page.afterShow(window.get());
    QTest::qWait(300);  // layouts settle, the server paints
    // number advances only for pages that showed, so names run on without gaps: the third page
    // that shows becomes "03-<name>.png".
    const QString file =
        QDir(folder).filePath(QString("%1-%2.png").arg(number++, 2, 10, QChar('0')).arg(page.name));
    if (!capture(window.get()).save(file)) {
      std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(file));
  }
  return failures == 0 ? 0 : 1;
}
