#pragma once
// ui/shell/: the program around the screens: the application delegate (this
// file) that builds the window and its stacks, the links the program is opened
// with (OpenedLink) and the local socket that hands them to a running instance
// (OpenedUrlSocket: where and whether an instance listens; OpenedUrlStart: a
// start that hands its link over; OpenedUrlServer: the instance serving
// them), the window's first size and place on its screen
// (FirstWindowPlacement), and the connection list's bar look
// (UIWrapNavigationBar).
// It uses the list, viewer and settings screens and the kit.
//
// The application: at launch it records the version, builds the window (the
// connection list in a navigation stack on phones; the list beside the summary
// screen in a split view on tablets), restores the connection store with every
// device started, and keeps the screen awake. Leaving for the background (on a
// desktop: the window minimised or hidden) stops every channel and releases its
// buffers; becoming active again starts them as their viewers and focus say. An
// opened "parvaneplus://" URL names a saved connection or adds one after probing
// the device at its host; one handed over by a later start first brings the
// window to the user. When the archive did not read whole, an alert says
// how many connections were lost and where the original file is kept; when the
// data folder is not the user's own, it says which folder, why, and that
// nothing in it was deleted, and no first-start form asks for a connection
// that could not be kept. A save that fails says why.
//
// The probe of an opened URL runs on the global queue; the URL's user and
// password serve only the probe, are never stored, and never reach a log line.
// A URL for a host and port already stored (with or without a user and
// password) names that connection; the same host and port opened again while
// its probe runs adds one connection. A URL with a bad port is refused with
// an alert saying so; links refused alike while the links' own alert is up
// add no second one (an alert of another part with the same text, such as the
// settings form's refusal, is not theirs). A connection whose archive could not be written is not
// added: an alert says it could not be saved.
//
// The window opens inside its screen, frame included, at the size its layout
// was made for where the screen holds it (FirstWindowPlacement).
//
// Threads: GUI thread only. The store is read and changed on the model's main
// queue.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/VECore.h"

namespace ui {

class AlertView;
class ApplicationLifeCycle;
class NavigationStack;
class OpenedUrlServer;
class ScreenAwake;
class VEMasterViewController;
class VEIntroViewController;

class VEAppDelegate : public QObject {
  Q_OBJECT

 public:
  // `store`: the connection store (the application's single store when none).
  explicit VEAppDelegate(std::shared_ptr<core::VECore> store = nullptr, QObject* parent = nullptr);
  ~VEAppDelegate() override;

  // The text recorded under "VERSION": "version (build)".
  static QString versionText();
  // What the window tells the user about an archive that did not read whole;
  // empty when it read.
  static QString archiveNotice(const core::ArchiveReport& report);

  bool didFinishLaunching();
  QWidget* window() const { return _window; }
  VEMasterViewController* masterViewController() const { return _master; }
  std::shared_ptr<core::VECore> store() const { return _store; }
  ScreenAwake* screenAwake() const { return _screenAwake; }
  ApplicationLifeCycle* lifeCycle() const { return _lifeCycle; }

  void applicationWillResignActive() {}
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();
  void applicationDidBecomeActive();
  void applicationWillTerminate();

  // Answers through `done`: true when the URL names a saved connection or one
  // was added, false otherwise.
  void handleOpenURL(const QString& url, std::function<void(bool)> done = {});
  // Opens each link `server` is handed (by a later start) as `handleOpenURL`
  // does, after bringing the window to the user: shown again when it was
  // minimised, raised and activated.
  void openLinksHandedTo(OpenedUrlServer& server);

  void disablePowerSave();
  void enablePowerSave();

  // Ends the model's use by the window and destroys every device (at exit).
  void shutDown();

 private:
  void showArchiveNotice();
  void forEachChannel(std::function<void(const std::shared_ptr<core::Channel>&)> action);
  void probed(const QString& key, const std::string& type, const std::string& host);
  void tellLinkRefused(const QString& message);
  void bringWindowToUser();

  std::shared_ptr<core::VECore> _store;
  QPointer<QWidget> _window;
  VEMasterViewController* _master = nullptr;
  ScreenAwake* _screenAwake = nullptr;
  ApplicationLifeCycle* _lifeCycle = nullptr;
  // Opened URLs whose probe runs, with everyone waiting for the answer.
  std::map<QString, std::vector<std::function<void(bool)>>> _probing;
  // The alerts this handler showed for refused links.
  std::vector<QPointer<AlertView>> _linkAlerts;
  bool _shutDown = false;
};

}  // namespace ui
