// Start-up: the entry, the application object and the unhandled-error handler.
#pragma once

#include <exception>
#include <string>

namespace zuno {

// The program's entry after the platform check.
int safe_main(int argc, char** argv);

// Logs the error's report, shows it in a modal dialog and ends the process.
// UI thread; never returns.
[[noreturn]] void excepthook(std::exception_ptr error);

}  // namespace zuno
