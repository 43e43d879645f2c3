#include "ui/kit/ScreenAwake.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "tests/support/EventLoop.h"
#include "ui/kit/SessionBus.h"

using namespace testsupport;

namespace {

// A message bus of the test's own, so no test touches the desktop's.
class PrivateBus {
 public:
  // Listening where `address` says (default: a socket of the daemon's choice).
  explicit PrivateBus(const QString& address = {}) {
    QStringList arguments{"--session", "--nofork", "--print-address=1"};
    if (!address.isEmpty()) arguments << "--address=" + address;
    _daemon.start("dbus-daemon", arguments);
    if (_daemon.waitForStarted(10000) && _daemon.waitForReadyRead(10000)) {
      _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }
  }
  ~PrivateBus() {
    _daemon.kill();
    _daemon.waitForFinished(5000);
  }
  QString address() const { return _address; }

 private:
  QProcess _daemon;
  QString _address;
};

// The desktop's screen saver as far as the inhibition goes: hands out cookies
// from 42 on and writes down every call.
class FakeScreenSaver : public QDBusVirtualObject {
 public:
  QStringList calls;
  uint next = 42;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.ScreenSaver") return false;
    if (message.member() == "Inhibit" && message.arguments().size() == 2) {
      calls << "Inhibit " + message.arguments().at(1).toString();
      connection.send(message.createReply(QVariant::fromValue(next++)));
      return true;
    }
    if (message.member() == "UnInhibit" && message.arguments().size() == 1) {
      calls << "UnInhibit " + QString::number(message.arguments().at(0).toUInt());
      connection.send(message.createReply());
      return true;
    }
    return false;
  }
};

struct BusWithScreenSaver {
  PrivateBus bus;
  FakeScreenSaver saver;
  QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "screensaver-side");
  QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "viewer-side");

  explicit BusWithScreenSaver(bool withService = true, const QString& address = {}) : bus(address) {
    EXPECT_TRUE(service.isConnected()) << "dbus-daemon is needed (scripts/deps.sh installs it)";
    if (withService) {
      EXPECT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
      EXPECT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver));
    }
  }
  ~BusWithScreenSaver() {
    QDBusConnection::disconnectFromBus("screensaver-side");
    QDBusConnection::disconnectFromBus("viewer-side");
  }
};

bool settle(QSignalSpy& spy, int count) {
  return waitUntil([&] { return spy.count() >= count; }, 10000ms);
}

}  // namespace

TEST(ScreenAwake, InhibitsTheScreenSaverAndReleasesItWithTheKeptCookie) {
  BusWithScreenSaver bus;
  ui::ScreenAwake awake(bus.client);
  QSignalSpy settled(&awake, &ui::ScreenAwake::settled);
  awake.keepAwake(true);
  awake.keepAwake(true);
  ASSERT_TRUE(settle(settled, 1));
  EXPECT_TRUE(awake.isInhibited());
  EXPECT_EQ(awake.cookie(), 42u);
  awake.keepAwake(false);
  ASSERT_TRUE(settle(settled, 2));
  EXPECT_FALSE(awake.isInhibited());
  awake.keepAwake(true);
  ASSERT_TRUE(settle(settled, 3));
  EXPECT_EQ(awake.cookie(), 43u);
  EXPECT_EQ(bus.saver.calls,
            QStringList({"Inhibit Showing live video", "UnInhibit 42", "Inhibit Showing live video"}));
}

TEST(ScreenAwake, AWishChangedWhileTheScreenSaverAnswersIsCarriedOutAfterwards) {
  BusWithScreenSaver bus;
  ui::ScreenAwake awake(bus.client);
  QSignalSpy settled(&awake, &ui::ScreenAwake::settled);
  awake.keepAwake(true);
  awake.keepAwake(false);
  ASSERT_TRUE(settle(settled, 2));
  spinFor(50ms);
  EXPECT_FALSE(awake.isInhibited());
  EXPECT_EQ(bus.saver.calls, QStringList({"Inhibit Showing live video", "UnInhibit 42"}));
}

TEST(ScreenAwake, WithoutAScreenSaverItLogsOnceAndGoesOn) {
  BusWithScreenSaver bus(false);
  ui::ScreenAwake awake(bus.client);
  QSignalSpy settled(&awake, &ui::ScreenAwake::settled);
  testing::internal::CaptureStderr();
  awake.keepAwake(true);
  ASSERT_TRUE(settle(settled, 1));
  awake.keepAwake(false);
  awake.keepAwake(true);
  ASSERT_TRUE(settle(settled, 2));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(awake.isInhibited());
  EXPECT_EQ(QString::fromStdString(log).count("Screen saver:"), 1) << log;
}

TEST(ScreenAwake, WithoutABusItLogsOnceAndGoesOn) {
  ui::ScreenAwake awake(QDBusConnection("no-such-connection"));
  testing::internal::CaptureStderr();
  awake.keepAwake(true);
  awake.keepAwake(false);
  awake.keepAwake(true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(awake.isInhibited());
  EXPECT_EQ(QString::fromStdString(log).count("Screen saver:"), 1) << log;
}

// A desktop without DBUS_SESSION_BUS_ADDRESS that has its bus at the runtime
// folder's socket.
TEST(ScreenAwake, FindsTheDesktopsBusAtTheRuntimeFoldersSocket) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  {
    BusWithScreenSaver bus(true, "unix:path=" + runtime.filePath("bus"));
    ui::ScreenAwake awake;
    QSignalSpy settled(&awake, &ui::ScreenAwake::settled);
    awake.keepAwake(true);
    ASSERT_TRUE(settle(settled, 1));
    EXPECT_TRUE(awake.isInhibited());
    EXPECT_EQ(bus.saver.calls, QStringList({"Inhibit Showing live video"}));
  }
  if (!address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  qputenv("XDG_RUNTIME_DIR", runtimeBefore);
}

// A machine with no desktop session (a fresh server, a CI runner) but an X
// display: no bus is started or asked for, one line says so, and the program
// ends clean (the leak checker, where built in, finds nothing at exit). Each
// case runs in a process of its own, as the session bus is looked for once per
// process.
TEST(ScreenAwakeDeathTest, WithoutASessionBusNoneIsStartedAndTheProgramEndsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The cases run as new processes of this program, started with the
  // environment as it is now: they check for leaks without the private bus's
  // suppression this process runs with.
  const QByteArray strict = qgetenv("VIEWER_STRICT_LSAN_OPTIONS");
  if (!strict.isEmpty()) qputenv("LSAN_OPTIONS", strict);
  struct Case {
    const char* name;
    bool programRefusesAutolaunch;  // as the program does before Qt's own services look for the bus
  };
  for (const Case& c : {Case{"the screen-awake helper alone", false},
                        Case{"after the program's refusal, with Qt asking too", true}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    EXPECT_EXIT(
        {
          qunsetenv("DBUS_SESSION_BUS_ADDRESS");
          qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
          qputenv("DISPLAY", ":97");
          testing::internal::CaptureStderr();
          bool anyBus = false;
          if (c.programRefusesAutolaunch) {
            ui::refuseSessionBusAutolaunch();
            anyBus = QDBusConnection::sessionBus().isConnected();
          }
          {
            ui::ScreenAwake awake;
            awake.keepAwake(true);
            awake.keepAwake(false);
            awake.keepAwake(true);
            spinFor(100ms);
          }
          const std::string log = testing::internal::GetCapturedStderr();
          std::fputs(log.c_str(), stderr);
          std::exit(!anyBus && QString::fromStdString(log).count("Screen saver:") == 1 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "Screen saver: cannot keep the screen awake \\(no session bus\\)");
  }
}
