// The viewer program.
//
//   parvaneplus [--idiom=phone|tablet] [parvaneplus://[user:password@]host[:port]]
//   parvaneplus --help
//
// The model runs on a thread of its own; the GUI thread only paints and takes
// input. A start while another instance runs for the same data folder hands
// its URL to that instance and exits; a link that is not opened (too long, or
// refused by that instance) is never opened in a second window: the start
// says why on standard error and exits with status 1. A running instance that
// does not answer within 10 s is not run beside either: the start says so on
// standard error, and in a message window when it has a display, and exits
// with status 1.
// PARVANEPLUS_SEARCH_TARGET=host[:port:port] sends the local-network search to
// that address instead of the broadcast one (the demo's fake devices answer on
// 127.0.0.1); a value it cannot read is refused on standard error.
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "cameras/CameraDrivers.h"
#include "core/SearchTarget.h"
#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/Log.h"
#include "platform/Timing.h"
#include "recorders/RecorderDrivers.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/SessionBus.h"
#include "ui/kit/StringTable.h"
#include "ui/shell/OpenedUrlServer.h"
#include "ui/shell/OpenedUrlStart.h"
#include "ui/shell/VEAppDelegate.h"

namespace {

constexpr const char* kUsage =
    R"(Usage: parvaneplus [--idiom=phone|tablet] [parvaneplus://[user:password@]host[:port]]
Shows the live and recorded video of network video recorders and IP cameras.
  --idiom=phone|tablet   the phone or the tablet layout (default: by screen size)
  parvaneplus://[user:password@]host[:port]
                         add that device (or open it when it is saved); the user
                         and password only help to recognise the device: the
                         connection is saved without them, and a device that asks
                         for an account shows "401 Unauthorized" until you give it
                         the account in its form ("Edit" in the connection list,
                         then its row)
  --help                 this text
A link opened while the viewer runs goes to the running window, which comes to
the front; when that window does not answer within 10 s, nothing is opened.
)";

// Whether the command line asks for the usage text.
bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

// SIGTERM and SIGINT end the program as closing its window does.
volatile std::sig_atomic_t gQuit = 0;

void onQuitSignal(int) {
  gQuit = 1;
}

// The link among the arguments, as its bytes came: decoded as text first, a
// byte that is not UTF-8 would become another character unseen, and the
// device would get another password.
QByteArray openedLink(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray argument(argv[i]);
    if (argument.toLower().startsWith("parvaneplus:")) return argument;
  }
  return {};
}

// A link not opened: the reason goes to standard error (the link does not: it
// may hold a password).
int refuseLink(const QString& why) {
  std::fprintf(stderr, "parvaneplus: the link is not opened: %s\n", qPrintable(why));
  return 1;
}

// The running instance took the connection but did not answer: nothing is
// opened beside it. Said on standard error, which a start from a desktop or
// a browser does not show, and in a message window where there is a display.
int tellNoAnswer(const QString& url) {
  std::fprintf(stderr, "parvaneplus: the running window does not answer; %s\n",
               url.isEmpty() ? "no second window is opened" : "the link is not opened");
  const QString platform = QGuiApplication::platformName();
  if (platform != "offscreen" && platform != "minimal")
    QMessageBox::warning(nullptr, QGuiApplication::applicationDisplayName(),
                         ui::localized("RunningWindowNoAnswer"));
  return 1;
}

int run(QApplication& app, const QByteArray& link) {
  // A link is handed over whole or not at all, whether an instance runs or not.
  if (const QString why = ui::OpenedUrlServer::refusal(link); !why.isEmpty()) return refuseLink(why);
  const QString url = QString::fromUtf8(link);
  using Start = ui::OpenedUrlStart::Start;
  auto start =
      ui::OpenedUrlStart::handOverOrListen(QString::fromStdString(platform::applicationDataFolder()), url);
  if (start.start == Start::HandedOver) return 0;
  if (start.start == Start::Refused) return refuseLink(start.reason);
  if (start.start == Start::NoAnswer) return tellNoAnswer(url);
  ui::OpenedUrlServer server;
  if (start.socket) server.serve(std::move(start.socket));

  ui::chooseIdiom(app.arguments());
  platform::ModelThread model;
  model.start();
  recorders::registerDrivers();
  cameras::registerDrivers();
  core::useSearchTargetFromEnvironment();

  int status = 0;
  {
    ui::VEAppDelegate delegate;
    delegate.didFinishLaunching();
    delegate.window()->show();
    delegate.openLinksHandedTo(server);
    if (!url.isEmpty()) delegate.handleOpenURL(url);
    std::signal(SIGTERM, onQuitSignal);
    std::signal(SIGINT, onQuitSignal);
    QTimer quitCheck;
    QObject::connect(&quitCheck, &QTimer::timeout, &app, [&app] {
      if (gQuit) app.quit();
    });
    quitCheck.start(100);
    status = app.exec();
    delegate.shutDown();
  }
  model.stop();
  // Pool threads are detached: a probe or a device's set-up request still
  // running would reach what the exit destroys. It gets a moment to end; after
  // that the process leaves without destroying its statics.
  using namespace std::chrono_literals;
  if (!platform::waitForGlobalQueue(platform::Timing::current()->delay("parvaneplus.exitWait", 3s))) {
    platform::log("Exit: requests still running are abandoned");
    std::fflush(nullptr);
    std::quick_exit(status);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window system is needed.
  if (asksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Before Qt's platform services (the accessibility bridge on X11) look for
  // the session bus: without a desktop session none is started for them.
  ui::refuseSessionBusAutolaunch();
  QApplication app(argc, argv);
  QApplication::setApplicationName("parvaneplus");
  QApplication::setApplicationDisplayName("Parvane+");
  QApplication::setApplicationVersion(VIEWER_VERSION);
  // Ties the windows to the desktop entry (Wayland's application id) and
  // shows the icon the desktop has installed, or the built-in copy of it.
  QApplication::setDesktopFileName("parvaneplus");
  QApplication::setWindowIcon(QIcon::fromTheme("parvaneplus", QIcon(":/icons/parvaneplus.svg")));
  app.setProperty("CFBundleVersion", VIEWER_BUILD);
  try {
    return run(app, openedLink(argc, argv));
  } catch (const std::exception& exception) {
    platform::log(std::string("Exception caught: ") + exception.what());
    return 1;
  }
}
