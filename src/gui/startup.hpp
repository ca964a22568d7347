// Start-up: the entry, the application object and the unhandled-error handler.
#pragma once

#include <memory>
#include "model/launcher.hpp"

#include <wx/app.h>
#include <exception>
#include <string>

namespace zuno {

// The toolkit application: start-up steps from the log to the shown window,
// the save after the event loop, and unhandled errors to excepthook.
class ZunoApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;
    bool OnExceptionInMainLoop() override;
    void OnUnhandledException() override;

private:
    std::shared_ptr<Launcher> model_;
};

// The program's entry after the platform check: single-instance test, then
// the toolkit application (make_app, or a ZunoApp) and its event loop.
int safe_main(int argc, char** argv, wxApp* (*make_app)() = nullptr);

// Logs the error's report, shows it in a modal dialog and ends the process.
// UI thread; never returns.
[[noreturn]] void excepthook(std::exception_ptr error);

}  // namespace zuno
