// Two calls into GTK that wxWidgets does not wrap: the program name that
// names the window to the desktop, and the start-up id of a start that was
// forwarded to this window.
#pragma once

#include <string>

class wxTopLevelWindow;

namespace zuno {

// Sets the program name that GTK gives the window as its X11 instance name
// and Wayland application id, so docks tie the window to the desktop entry
// of that id. Before the toolkit starts; does nothing without GTK.
void set_desktop_program_name(const std::string& name);

// Brings the window to the front for the start that carried startup_id and
// tells the desktop that this start is complete (its busy cursor ends).
// Without an id, or without GTK, it restores and raises the window. UI thread.
void present_for_startup(wxTopLevelWindow* window, const std::string& startup_id);

}  // namespace zuno
