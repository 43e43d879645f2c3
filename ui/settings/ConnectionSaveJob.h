#pragma once
// Storing a connection from the settings form, once the form has left the
// screen: the device type is probed; a camera's credentials are checked with an
// authorised request and its streams set up if the user agrees; then the device
// is built and the connection stored in the model and announced. Alerts and the
// busy overlay show over the window the job belongs to.
//
// Every request that waits (the probe, the credential check, the two set-up
// requests) runs on the global queue with the busy overlay up, and its result
// comes back to the GUI thread. The model is changed on its main queue. The
// stored credentials of a camera's host are erased only once its check has
// passed, so a failed check loses nothing. Editing replaces the connection's
// device in place and destroys the old one. A save that did not happen (the
// model's queue did not take it, or the archive could not be written) is an
// alert and a job that stored nothing: a new connection is taken back out of
// the list (its device destroyed); an edit stays in the list until the program
// ends.
//
// Threads: made and used on the GUI thread; `finished` comes on it.
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "core/VEProfile.h"

class QWidget;

namespace ui {

class BusyOverlay;

class ConnectionSaveJob : public QObject {
  Q_OBJECT

 public:
  // The recorder types stored without a camera check.
  static bool isRecorderType(const std::string& type);

  struct Input {
    std::string name;
    std::string address;
    std::string account;
    std::string password;
    // The connection being edited; none when adding.
    std::shared_ptr<core::VEProfile> profile;
    std::shared_ptr<core::VECore> store;
  };

  // Starts the job over `window`, which owns it.
  static ConnectionSaveJob* start(QWidget& window, Input input);
  // The jobs started and not yet finished (a set-up question still open
  // included), oldest first.
  static std::vector<ConnectionSaveJob*> running();
  ~ConnectionSaveJob() override;

  // The authorised GET: none on status 200, otherwise the reply body (or the
  // empty text when no reply came). Blocks the calling thread: call it on the
  // global queue. Time-out "UIConnectionConfig.request" (30 s).
  static std::optional<std::string> sendRequest(const std::string& url, const std::string& user,
                                                const std::string& password);

  // How a camera's credential check ended: passed (status 200 in the reply's
  // head), timed out (no head came within the time-out) or failed (any other
  // status, or no connection). The check does not wait for the body.
  enum class Check { Passed, TimedOut, Failed };
  // Erases every stored credential of `host`.
  static void eraseCredentials(const std::string& host);

 signals:
  // The job is over; `stored` tells whether a connection was stored.
  void finished(bool stored);

 private:
  ConnectionSaveJob(QWidget& window, Input input);

  void run();
  void probed(const std::string& type);
  void checked(Check check);
  void setUp(int index);
  void setUpDone(bool firstOk, std::optional<bool> secondOk, const std::string& firstUrl,
                 const std::string& secondUrl);
  void store(const std::string& first, const std::string& second);
  void refuse(const QString& message);
  void finish(bool stored);
  void busy(bool on);

  QPointer<QWidget> _window;
  Input _input;
  std::string _type;
  std::string _entry;
  // Made with the job and removed when it finishes: an overlay left behind
  // would keep watching the window for the rest of the run.
  QPointer<BusyOverlay> _overlay;
};

}  // namespace ui
