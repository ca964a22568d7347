// Calls into GTK that wxWidgets does not wrap: the program name that names
// the window to the desktop, the start-up id of a start that was forwarded
// to this window, what a native list view needs and shows, and the names a
// screen reader reads.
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

// The width a GTK widget asks for to show all it holds (its natural width);
// -1 without GTK.
int natural_width(void* widget);

// The width a GTK scrollable widget (a tree view) shows its content in, the
// page of its horizontal scrolling; -1 without GTK or before it has one.
int scrollable_page_width(void* widget);

// The rows a GTK tree view of a flat list shows: the first one shown at
// all and the last one shown whole. False without GTK or with no row shown.
bool shown_rows(void* tree_view, long& first, long& last_whole);

// Where a GTK tree view draws a row, in the coordinates of outer (a widget
// that holds the tree view). False without GTK or for a row not shown.
bool row_area(void* tree_view, void* outer, long row, int& x, int& y, int& width, int& height);

// Scrolls a GTK tree view of a flat list so that the row is the last one
// shown (as near as the rows allow). False without GTK.
bool scroll_row_to_bottom(void* tree_view, long row);

// Tells a GTK tree view whose columns all have fixed widths that its rows
// are all as high as the first, so it measures one row instead of every
// row. False without GTK.
bool set_fixed_row_height(void* tree_view);

// The width set for a GTK tree view column of fixed width; -1 without GTK.
int fixed_column_width(void* column);

// Sets the name and description assistive technologies read for a GTK
// widget (its accessible object). Does nothing without GTK or with an empty
// text.
void set_accessible_name(void* widget, const std::string& name, const std::string& description = {});

}  // namespace zuno
