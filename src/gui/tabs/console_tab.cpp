#include "gui/tabs/console_tab.hpp"

#include "core/display_text.hpp"
#include "core/logging.hpp"
#include "gui/main_app.hpp"

#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace zuno {

ConsoleTab::ConsoleTab(TabBar* parent, FrameMain& main, Launcher& launcher) : View(parent, main, launcher) {
    auto* box = new wxBoxSizer(wxVERTICAL);
    text_console = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
    name_for_readers(text_console, "Console");
    box->Add(text_console, 1, wxEXPAND | wxALL, 5);
    SetSizer(box);

    timer = window().add_timer(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent& e) { on_timer(&e); }, timer->GetId());
    timer->Start(1000);
}

void ConsoleTab::on_timer(wxTimerEvent*) {
    // Appended at the end, whatever the user clicked: a click moves the
    // insertion point, and the output must stay in order.
    // The log keeps names from outside as they came; shown, they cannot
    // reorder or hide what follows them.
    LogFile::print_ctrl(
        [this](const std::string& text) { text_console->AppendText(wxString::FromUTF8(display_lines(text))); });
}

}  // namespace zuno
