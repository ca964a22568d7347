/*
 * AppQueue hands calls to wxTheApp->CallAfter while its gate is open, guarded by the same mutex as
 * close().
 */
#include "gui/threads.hpp"

#include <wx/app.h>

namespace zuno {

bool AppQueue::post(std::function<void()> call) {
    std::lock_guard guard(mutex_);
    if (!open_ || !wxTheApp) return false;
    wxTheApp->CallAfter(std::move(call));
    return true;
}

void AppQueue::close() {
    std::lock_guard guard(mutex_);
    open_ = false;
}

}  // namespace zuno
