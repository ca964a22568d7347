#include "gui/desktop_glue.hpp"

#include <dlfcn.h>
#include <wx/toplevel.h>

namespace zuno {

namespace {

// wxGTK has GLib and GTK loaded; taking the two functions from the process
// spares the build GTK's development headers.
template <typename Function>
Function* toolkit_function(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void set_desktop_program_name(const std::string& name) {
    if (auto* set_prgname = toolkit_function<void(const char*)>("g_set_prgname")) set_prgname(name.c_str());
}

void present_for_startup(wxTopLevelWindow* window, const std::string& startup_id) {
    window->Iconize(false);
    auto* set_startup_id = toolkit_function<void(void*, const char*)>("gtk_window_set_startup_id");
    if (startup_id.empty() || !set_startup_id || !window->GetHandle()) {
        window->Raise();
        return;
    }
    // Presents the window with the start's time stamp or activation token,
    // and ends the start-up notification of that id.
    set_startup_id(window->GetHandle(), startup_id.c_str());
}

}  // namespace zuno
