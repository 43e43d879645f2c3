#pragma once
// The desktop's session bus, as the viewer's platform services reach it (the
// screen saver, and Qt's accessibility bridge on X11).
//
// A desktop session names its bus in $DBUS_SESSION_BUS_ADDRESS or keeps it at
// the socket $XDG_RUNTIME_DIR/bus. Without either, libdbus falls back to
// "autolaunch": on an X display it forks dbus-launch to start a bus of the
// program's own, which leaves a daemon behind where there is a dbus-launch and
// leaks its read buffer where there is none. A machine without a desktop
// session (a server, a CI runner with a virtual X display) gets neither: there
// the bus counts as absent and is not asked for.
//
// Threads: any; `refuseSessionBusAutolaunch` before QApplication is made (it
// changes the process environment).
namespace ui {

// Whether the desktop has a session bus configured.
bool sessionBusConfigured();

// Without a configured bus, sets DBUS_SESSION_BUS_ADDRESS to "disabled:", so
// whatever in the process asks libdbus for the session bus gets a plain
// failure at once instead of an autolaunched bus. With one, changes nothing.
void refuseSessionBusAutolaunch();

}  // namespace ui
