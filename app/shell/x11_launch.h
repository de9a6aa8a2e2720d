#pragma once

// Startup notification on X11 for a window that a later start raises. Qt
// applies DESKTOP_STARTUP_ID only to the first window of the process that
// was started with it, and has no public way to take another; so the
// running copy does for the later start's launch what Qt does for its own,
// through Qt's public X11 connection: it names the launch on the window
// (_NET_STARTUP_ID), asks the window manager to activate the window at the
// time the launch began (the id's "_TIME<n>"; Qt would give the time of the
// last event it saw, which a focus-stealing guard refuses), and tells the
// launcher the launch is over ("remove"), so its busy cursor stops.
//
// Threading: main thread only. Off X11 (Wayland, offscreen) they do nothing.

#include <QWidget>
#include <cstdint>
#include <string>

namespace dovra::x11 {

// Before `window` is shown, so that a window manager that reads the id
// when it maps the window has it then; `window` gets its native window.
void nameLaunch(QWidget& window, const std::string& startupId);

// After `window` was shown: tells the launcher the launch is over.
void endLaunch(QWidget& window, const std::string& startupId);

// Asks the window manager to activate `window` at `time`, the launch's
// (launchTime() in app/shell/launch.h), once the window is mapped.
void activateAt(QWidget& window, std::uint32_t time);

}  // namespace dovra::x11
