#include "ui/kit/ScreenAwake.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "platform/Log.h"
#include "ui/kit/SessionBus.h"

namespace ui {
namespace {

const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";
const char* const kInterface = "org.freedesktop.ScreenSaver";

// The desktop's session bus; without one configured a disconnected connection,
// so the first wish logs that there is none.
QDBusConnection sessionBusIfConfigured() {
  return sessionBusConfigured() ? QDBusConnection::sessionBus()
                                : QDBusConnection(QStringLiteral("no session bus"));
}

}  // namespace

ScreenAwake::ScreenAwake(QObject* parent) : ScreenAwake(sessionBusIfConfigured(), parent) {}

ScreenAwake::ScreenAwake(const QDBusConnection& bus, QObject* parent) : QObject(parent), _bus(bus) {}

ScreenAwake::~ScreenAwake() {
  // The screen saver drops a sleeping inhibition when this connection closes;
  // a shared session bus stays open, so let go of it explicitly.
  if (_inhibited && _bus.isConnected()) {
    _bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit") << _cookie,
              QDBus::NoBlock);
  }
}

void ScreenAwake::keepAwake(bool on) {
  _wanted = on;
  apply();
}

void ScreenAwake::fail(const QString& why) {
  if (!_logged) {
    _logged = true;
    platform::log("Screen saver: cannot keep the screen awake (" + why.toStdString() + "); going on without");
  }
}

void ScreenAwake::apply() {
  if (_pending || _wanted == _inhibited) return;
  if (!_bus.isConnected()) {
    fail("no session bus");
    return;
  }
  QDBusMessage call;
  if (_wanted) {
    const QString name = QCoreApplication::applicationName();
    call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit")
           << (name.isEmpty() ? QStringLiteral("viewer") : name) << QStringLiteral("Showing live video");
  } else {
    call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit") << _cookie;
    // The cookie is spent whatever the answer: a screen saver that lost it has
    // nothing left to release.
    _inhibited = false;
    _cookie = 0;
  }
  const bool inhibiting = _wanted;
  _pending = true;
  auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, inhibiting](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    _pending = false;
    if (w->isError()) {
      fail(w->error().message());
      if (inhibiting) _wanted = false;  // no retry loop against a missing screen saver
    } else if (inhibiting) {
      QDBusPendingReply<uint> reply = *w;
      _cookie = reply.value();
      _inhibited = true;
    }
    emit settled();
    apply();
  });
}

}  // namespace ui
