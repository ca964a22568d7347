// The real application with one extra step: an error that nothing catches,
// thrown from an event handler once the window is up. A timer then presses
// Enter, which only a modal dialog can be waiting for.
#include "core/config.hpp"
#include "gui/startup.hpp"

#include <wx/timer.h>
#include <wx/uiaction.h>
#include <cstdio>
#include <stdexcept>

namespace {

class ProbeApp : public zuno::ZunoApp {
public:
    bool OnInit() override {
        if (!ZunoApp::OnInit()) return false;
        zuno::CONFIG.set("installed", true);  // must not reach the file
        timer_.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
            std::puts("probe: pressing Enter");
            std::fflush(stdout);
            wxUIActionSimulator input;
            input.MouseMove(wxGetDisplaySize().x / 2, wxGetDisplaySize().y / 2);
            input.Char(WXK_RETURN);
        });
        timer_.Start(1000);
        CallAfter([] { throw std::logic_error("probe failure"); });
        return true;
    }

private:
    wxTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
    return zuno::safe_main(argc, argv, []() -> wxApp* { return new ProbeApp(); });
}
