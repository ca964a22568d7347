#include "gui/main_app.hpp"

#include "core/common.hpp"

#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace zuno {

FrameMain::FrameMain() : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(std::string(APP_TITLE))) { init_ui(); }

void FrameMain::init_ui() {
    // Looked up relative to the application folder, which start-up made current.
    std::error_code code;
    if (std::filesystem::exists("icons/icon.png", code)) SetIcon(wxIcon("icons/icon.png", wxBITMAP_TYPE_PNG));

    SetMinSize(wxSize(720, 480));
    SetSize(wxSize(960, 640));
    Centre();
    Bind(wxEVT_CLOSE_WINDOW, &FrameMain::on_close, this);

    auto* panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* status_box = new wxBoxSizer(wxHORIZONTAL);
    status = new wxStaticText(panel, wxID_ANY, "Not doing anything");
    version = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8("v" + std::string(APP_VERSION)));
    status_box->Add(status, 0, wxEXPAND | wxALL, 2);
    status_box->AddStretchSpacer();
    status_box->Add(version, 0, wxEXPAND | wxALL, 2);
    box->AddStretchSpacer();
    box->Add(status_box, 0, wxEXPAND);
    panel->SetSizer(box);
}

void FrameMain::on_close(wxCloseEvent& event) {
    event.Skip();  // let the frame destroy itself; the event loop then ends
}

}  // namespace zuno
