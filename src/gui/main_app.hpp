// The launcher's main window.
#pragma once

#include <wx/frame.h>

class wxStaticText;

namespace zuno {

class FrameMain : public wxFrame {
public:
    FrameMain();

    // Close request: the window goes away and start-up saves the configuration.
    void on_close(wxCloseEvent& event);

private:
    void init_ui();

    wxStaticText* status = nullptr;
    wxStaticText* version = nullptr;
};

}  // namespace zuno
