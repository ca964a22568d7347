// The Console tab: everything the log writes out, in order.
#pragma once

#include "gui/view.hpp"

class wxTextCtrl;
class wxTimer;
class wxTimerEvent;

namespace zuno {

class ConsoleTab : public View<TabPage> {
public:
    ConsoleTab(TabBar* parent, FrameMain& main, Launcher& launcher);

    // Moves what the log buffered since the last tick into the control. The
    // timer keeps running while the page is hidden, so turning the console
    // on shows everything logged since start-up.
    void on_timer(wxTimerEvent* e = nullptr);

private:
    friend class TestAccess;

    wxTextCtrl* text_console = nullptr;
    wxTimer* timer = nullptr;
};

}  // namespace zuno
