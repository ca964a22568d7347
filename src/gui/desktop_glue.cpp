/*
 * Drives GTK, GLib and ATK functions that are looked up by name in the running process on every
 * call. They set the program name, present a window for startup notification, read widget widths,
 * and measure, scroll and tune tree-view rows. Widgets, tree views and columns arrive as opaque
 * void* handles. Whenever a function or handle is missing, the call does nothing or returns false
 * or -1. TreePath owns the GtkTreePath values that the row helpers pass to GTK.
 */
#include "gui/desktop_glue.hpp"

#include <dlfcn.h>
#include <wx/toplevel.h>

namespace zuno {

namespace {

// wxGTK has GLib and GTK loaded; taking the two functions from the process
// spares the build GTK's development headers.
template <typename Function>
Function* toolkit_function(const char* name) {
    // RTLD_DEFAULT searches the process's global symbols and yields null for a name that is not
    // loaded. Every caller checks for that null.
    return reinterpret_cast<Function*>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void set_desktop_program_name(const std::string& name) {
    if (auto* set_prgname = toolkit_function<void(const char*)>("g_set_prgname")) set_prgname(name.c_str());
}

void present_for_startup(wxTopLevelWindow* window, const std::string& startup_id) {
    // The window is de-iconified before either path, so a minimised window comes back whether it
    // is presented or only raised.
    window->Iconize(false);
    auto* set_startup_id = toolkit_function<void(void*, const char*)>("gtk_window_set_startup_id");
    // Without an id, the GTK function or a native handle, the window is only raised.
    if (startup_id.empty() || !set_startup_id || !window->GetHandle()) {
        window->Raise();
        return;
    }
    // Presents the window with the start's time stamp or activation token,
    // and ends the start-up notification of that id.
    set_startup_id(window->GetHandle(), startup_id.c_str());
}

int natural_width(void* widget) {
    auto* preferred = toolkit_function<void(void*, int*, int*)>("gtk_widget_get_preferred_width");
    // -1 stands for an unknown width. The minimum width that GTK also reports is discarded.
    if (!preferred || !widget) return -1;
    int minimum = 0;
    int natural = 0;
    preferred(widget, &minimum, &natural);
    return natural;
}

int scrollable_page_width(void* widget) {
    auto* adjustment_of = toolkit_function<void*(void*)>("gtk_scrollable_get_hadjustment");
    auto* page_size = toolkit_function<double(void*)>("gtk_adjustment_get_page_size");
    if (!adjustment_of || !page_size || !widget) return -1;
    void* adjustment = adjustment_of(widget);
    if (!adjustment) return -1;
    const double page = page_size(adjustment);
    // A page size that is not positive (for example, before the widget has a size) counts as
    // unknown. Any other value is truncated to whole pixels.
    return page > 0 ? static_cast<int>(page) : -1;
}

namespace {

struct Rectangle {
    // The four ints are handed straight to GTK in place of a GdkRectangle, so their order and
    // types must stay as they are.
    int x, y, width, height;
};

// A GTK tree path of one index; freed with its owner.
struct TreePath {
    // Builds a one-level path for a row of a flat list. If either function is missing, path stays
    // null, and every user checks for that.
    explicit TreePath(long row) {
        auto* make = toolkit_function<void*()>("gtk_tree_path_new");
        auto* append = toolkit_function<void(void*, int)>("gtk_tree_path_append_index");
        if (make && append) {
            path = make();
            append(path, static_cast<int>(row));
        }
    }
    // Adopts a path that GTK handed out and the caller must free, such as the ends of the visible
    // range.
    explicit TreePath(void* owned) : path(owned) {}
    ~TreePath() {
        if (auto* free_path = toolkit_function<void(void*)>("gtk_tree_path_free"); free_path && path) free_path(path);
    }
    // Copying is disabled so that each path is freed exactly once.
    TreePath(const TreePath&) = delete;
    TreePath& operator=(const TreePath&) = delete;
    long index() const {
        auto* indices = toolkit_function<int*(void*, int*)>("gtk_tree_path_get_indices_with_depth");
        int depth = 0;
        const int* found = indices && path ? indices(path, &depth) : nullptr;
        // Only the first level is read. With no path or a depth of zero the index is -1.
        return found && depth > 0 ? found[0] : -1;
    }
    void* path = nullptr;
};

// A row's place in the tree view's bin window; false when it has none.
bool bin_area(void* tree_view, long row, Rectangle& area) {
    auto* background = toolkit_function<void(void*, void*, void*, Rectangle*)>("gtk_tree_view_get_background_area");
    if (!background || !tree_view || row < 0) return false;
    TreePath path(row);
    if (!path.path) return false;
    // The area is zeroed so that a query which fills nothing leaves a height of 0, which reads as
    // no area.
    area = {};
    background(tree_view, path.path, nullptr, &area);
    return area.height > 0;
}

}  // namespace

bool shown_rows(void* tree_view, long& first, long& last_whole) {
    auto* visible_range = toolkit_function<int(void*, void**, void**)>("gtk_tree_view_get_visible_range");
    auto* visible_rect = toolkit_function<void(void*, Rectangle*)>("gtk_tree_view_get_visible_rect");
    if (!visible_range || !visible_rect || !tree_view) return false;
    void* start = nullptr;
    void* end = nullptr;
    // False when no row is shown. first and last_whole are then left untouched.
    if (!visible_range(tree_view, &start, &end)) return false;
    // Both ends are owned here, so they are freed on every return that follows.
    const TreePath start_path(start);
    const TreePath end_path(end);
    first = start_path.index();
    last_whole = end_path.index();
    Rectangle view{};
    visible_rect(tree_view, &view);
    Rectangle last{};
    // A last row cut by the bottom edge does not count.
    if (bin_area(tree_view, last_whole, last) && last.y + last.height > view.height && last_whole > first) --last_whole;
    // When an index could not be read it is -1. The result is then false, though first and
    // last_whole have already been written.
    return first >= 0 && last_whole >= 0;
}

bool row_area(void* tree_view, void* outer, long row, int& x, int& y, int& width, int& height) {
    auto* to_widget =
        toolkit_function<void(void*, int, int, int*, int*)>("gtk_tree_view_convert_bin_window_to_widget_coords");
    auto* translate = toolkit_function<int(void*, void*, int, int, int*, int*)>("gtk_widget_translate_coordinates");
    Rectangle area{};
    if (!to_widget || !translate || !bin_area(tree_view, row, area)) return false;
    int widget_x = 0;
    int widget_y = 0;
    // The area is converted from bin-window coordinates to the tree view's own coordinates, then
    // translated into outer. A null outer keeps them relative to the tree view.
    to_widget(tree_view, area.x, area.y, &widget_x, &widget_y);
    if (!translate(tree_view, outer ? outer : tree_view, widget_x, widget_y, &x, &y)) return false;
    // Translation moves only the origin, so the width and height stay those of the bin-window
    // area.
    width = area.width;
    height = area.height;
    return true;
}

bool scroll_row_to_bottom(void* tree_view, long row) {
    auto* scroll = toolkit_function<void(void*, void*, void*, int, float, float)>("gtk_tree_view_scroll_to_cell");
    if (!scroll || !tree_view || row < 0) return false;
    const TreePath path(row);
    if (!path.path) return false;
    // use_align with a row alignment of 1.0 puts the row against the bottom edge, and a column
    // alignment of 0.0 is passed for the null column.
    scroll(tree_view, path.path, nullptr, 1, 1.0F, 0.0F);
    return true;
}

bool set_fixed_row_height(void* tree_view) {
    auto* fixed_mode = toolkit_function<void(void*, int)>("gtk_tree_view_set_fixed_height_mode");
    auto* get_mode = toolkit_function<int(void*)>("gtk_tree_view_get_fixed_height_mode");
    if (!fixed_mode || !get_mode || !tree_view) return false;
    // The mode is set only when it is off, then read back. The result is therefore false whenever
    // GTK kept the mode off.
    if (!get_mode(tree_view)) fixed_mode(tree_view, 1);
    return get_mode(tree_view) != 0;
}

int fixed_column_width(void* column) {
    auto* fixed_width = toolkit_function<int(void*)>("gtk_tree_view_column_get_fixed_width");
    // -1 also stands for a missing function or a null column.
    return fixed_width && column ? fixed_width(column) : -1;
}

void set_accessible_name(void* widget, const std::string& name, const std::string& description) {
    auto* accessible_of = toolkit_function<void*(void*)>("gtk_widget_get_accessible");
    auto* set_name = toolkit_function<void(void*, const char*)>("atk_object_set_name");
    auto* set_description = toolkit_function<void(void*, const char*)>("atk_object_set_description");
    // The name and the description are each set only when their setter exists and the text is
    // non-empty, so an empty argument leaves the current value in place.
    if (!accessible_of || !widget) return;
    void* accessible = accessible_of(widget);
    if (!accessible) return;
    if (set_name && !name.empty()) set_name(accessible, name.c_str());
    if (set_description && !description.empty()) set_description(accessible, description.c_str());
}

}  // namespace zuno
