#include "gui/wx_harness.hpp"

#include <dlfcn.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zuno::test {
namespace {

// Longest single wait for the next toolkit event while pumping.
constexpr std::chrono::milliseconds SLICE(10);

enum class State { NotStarted, Running, Failed };
State state = State::NotStarted;
std::string start_failure;  // why the toolkit did not start

// The loop events are dispatched through; tests never call Run(), so it is
// only made active while pumping.
wxGUIEventLoop* harness_loop = nullptr;

void fail_on_assert(const wxString& file, int line, const wxString& function, const wxString& condition,
                    const wxString& message) {
    ADD_FAILURE_AT(file.utf8_str().data(), line) << "toolkit assertion in " << function.utf8_string() << ": "
                                                 << condition.utf8_string() << " " << message.utf8_string();
}

bool start() {
    const char* x11 = std::getenv("DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        start_failure =
            "No display: run the GUI tests under xvfb-run "
            "(xvfb-run -a -s \"-screen 0 1280x1024x24\" zuno_gui_tests)";
        return false;
    }
    // Input simulation needs X11; no accessibility bus to wait for.
    if (x11 != nullptr && *x11 != '\0') setenv("GDK_BACKEND", "x11", 0);
    // Only the accessibility test starts the toolkit with its bridge.
    if (std::getenv("ZUNO_ACCESSIBILITY_BRIDGE") == nullptr) setenv("NO_AT_BRIDGE", "1", 0);

    static std::string program = "zuno_gui_tests";
    static char* argv[] = {program.data(), nullptr};
    static int argc = 1;
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        start_failure = "The toolkit did not start on display '" + std::string(x11 ? x11 : "") + "'";
        return false;
    }
    wxSetAssertHandler(fail_on_assert);
    delete wxLog::SetActiveTarget(new wxLogStderr());
    if (!wxTheApp->CallOnInit()) {
        start_failure = "The toolkit application did not initialise";
        return false;
    }
    // Tests destroy windows all the time; that must not end anything.
    wxTheApp->SetExitOnFrameDelete(false);
    harness_loop = new wxGUIEventLoop();
    return true;
}

// One round: wait up to SLICE for an event, then handle everything pending.
void pump_once() {
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopActivator> activator;
    if (active == nullptr) {
        activator = std::make_unique<wxEventLoopActivator>(harness_loop);
        active = harness_loop;
    }
    if (!active->Pending()) active->DispatchTimeout(static_cast<unsigned long>(SLICE.count()));
    while (active->Pending()) active->Dispatch();
    wxTheApp->ProcessPendingEvents();
    // Idle events, and the destruction of windows that called Destroy().
    while (wxTheApp->ProcessIdle() && !active->Pending()) wxTheApp->ProcessPendingEvents();
}

}  // namespace

bool ensure_wx() {
    if (state == State::NotStarted) state = start() ? State::Running : State::Failed;
    if (state == State::Failed) ADD_FAILURE() << start_failure;
    return state == State::Running;
}

void pump_events(std::chrono::milliseconds duration) {
    if (state != State::Running) return;
    const auto end = std::chrono::steady_clock::now() + duration;
    do pump_once();
    while (std::chrono::steady_clock::now() < end);
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    if (state != State::Running) return condition();
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        pump_once();
    }
    return true;
}

wxFrame* show_frame(wxSize client_size) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "test");
    frame->SetClientSize(client_size);
    frame->Show();
    const bool ready = pump_until([&] { return frame->IsShownOnScreen() && frame->GetClientSize() == client_size; });
    EXPECT_TRUE(ready) << "frame not shown at " << client_size.x << "x" << client_size.y << ", it is "
                       << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
    return frame;
}

void destroy_windows() {
    if (state != State::Running) return;
    std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : windows)
        if (!window->IsBeingDeleted()) window->Destroy();
    EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.empty(); }))
        << wxTopLevelWindows.size() << " top-level windows left after the test";
    // The display server has seen the windows go: a later test that asks
    // it for a window by name finds none of these.
    auto* display_of = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    auto* sync = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    if (display_of && sync && display_of()) sync(display_of());
}

void WxTest::SetUp() {
    if (!ensure_wx()) GTEST_FAIL() << "GUI test needs the toolkit";
}

void WxTest::TearDown() {
    destroy_windows();
}

}  // namespace zuno::test
