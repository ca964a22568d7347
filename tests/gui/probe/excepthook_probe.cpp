// The real application with one extra step: an error that nothing catches,
// thrown from an event handler once the window is up. A timer then presses
// Enter, once the error's dialog is up and has the focus: only that modal
// dialog can be waiting for it.
#include "core/config.hpp"
#include "gui/startup.hpp"

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

// Learns of every modal dialog as it opens.
class DialogWatch : public wxModalDialogHook {
public:
    wxDialog* dialog = nullptr;

protected:
    int Enter(wxDialog* opened) override {
        dialog = opened;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { dialog = nullptr; }
};

class ProbeApp : public zuno::ZunoApp {
public:
    bool OnInit() override {
        if (!ZunoApp::OnInit()) return false;
        zuno::CONFIG.set("installed", true);  // must not reach the file
        watch_.Register();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { poll(); });
        timer_.Start(100);
        CallAfter([] { throw std::logic_error("probe failure"); });
        return true;
    }

private:
    void poll() {
        wxDialog* dialog = watch_.dialog;
        if (!dialog || !dialog->IsShownOnScreen()) return;
        const wxWindow* focus = wxWindow::FindFocus();
        wxUIActionSimulator input;
        if (!focus || wxGetTopLevelParent(const_cast<wxWindow*>(focus)) != dialog) {
            // Without a window manager the focus follows the pointer.
            const wxRect area = dialog->GetScreenRect();
            input.MouseMove(area.x + area.width / 2, area.y + area.height / 2);
            dialog->Raise();
            return;
        }
        // A key lost on the way is pressed again a while later.
        const auto now = std::chrono::steady_clock::now();
        if (pressed_ && now - *pressed_ < std::chrono::seconds(2)) return;
        pressed_ = now;
        std::puts("probe: pressing Enter");
        std::fflush(stdout);
        input.Char(WXK_RETURN);
    }

    DialogWatch watch_;
    wxTimer timer_;
    std::optional<std::chrono::steady_clock::time_point> pressed_;
};

}  // namespace

int main(int argc, char** argv) {
    return zuno::safe_main(argc, argv, []() -> wxApp* { return new ProbeApp(); });
}
