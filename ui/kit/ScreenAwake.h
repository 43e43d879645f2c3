#pragma once
// Keeps the screen awake (the platform's idle timer switched off) through the
// desktop's screen saver over D-Bus: org.freedesktop.ScreenSaver Inhibit while
// kept awake, UnInhibit with the kept cookie when no longer. Calls never wait:
// they are sent asynchronously and the answer arrives later on the event loop; a
// wish that changes meanwhile is carried out when the answer comes. When there is
// no session bus (none configured: see SessionBus.h; then none is asked for) or
// no screen saver answers, one log line says so and the application goes on
// with the screen saver as the desktop has it.
//
// Threads: GUI thread only (the object's own thread).
#include <QDBusConnection>
#include <QObject>

namespace ui {

class ScreenAwake : public QObject {
  Q_OBJECT

 public:
  explicit ScreenAwake(QObject* parent = nullptr);
  // With another bus (tests use a private one).
  explicit ScreenAwake(const QDBusConnection& bus, QObject* parent = nullptr);
  ~ScreenAwake() override;

  void keepAwake(bool on);
  bool isKeptAwake() const { return _wanted; }
  // Whether a cookie of the screen saver is held now.
  bool isInhibited() const { return _inhibited; }
  uint cookie() const { return _cookie; }

 signals:
  // An Inhibit or UnInhibit answer was handled (tests wait for it).
  void settled();

 private:
  void apply();
  void fail(const QString& why);

  QDBusConnection _bus;
  bool _wanted = false;
  bool _inhibited = false;
  bool _pending = false;
  bool _logged = false;
  uint _cookie = 0;
};

}  // namespace ui
