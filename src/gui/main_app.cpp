#include "gui/main_app.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/logging.hpp"
#include "integration/links.hpp"
#include "integration/network.hpp"

#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace zuno {

wxDEFINE_EVENT(EVT_IPC_ARGS, wxThreadEvent);

FrameMain::FrameMain(std::vector<std::string> command_line)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(std::string(APP_TITLE))), command_line_(std::move(command_line)) {
    init_ui();
}

FrameMain::~FrameMain() = default;

void FrameMain::init_ui() {
    // Looked up relative to the application folder, which start-up made current.
    std::error_code code;
    if (std::filesystem::exists("icons/icon.png", code)) SetIcon(wxIcon("icons/icon.png", wxBITMAP_TYPE_PNG));

    SetMinSize(wxSize(720, 480));
    SetSize(wxSize(960, 640));
    Centre();
    Bind(wxEVT_CLOSE_WINDOW, &FrameMain::on_close, this);
    Bind(EVT_IPC_ARGS, &FrameMain::on_ipc_args, this);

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
    // The panel covers the frame, so its first paint stands for the window's.
    panel->Bind(wxEVT_PAINT, &FrameMain::on_paint, this);
}

void FrameMain::start_ipc_listener(const std::string& instance_name) {
    listener_ = std::make_unique<IpcListener>(instance_name, [this](std::vector<std::string> args) {
        // Listener thread: only post; the window acts on the UI thread.
        auto* event = new wxThreadEvent(EVT_IPC_ARGS);
        event->SetPayload(std::move(args));
        wxQueueEvent(this, event);
    });
}

void FrameMain::handle_arguments(const std::vector<std::string>& args) {
    print_log("ZUNO Launcher was run with arguments: " + quoted_list(args));
    for (const std::string& arg : args) {
        if (arg.rfind(APP_URI, 0) == 0) {
            const UriRequest request = parse_uri(arg);
            if (request.type == "download") {
                print_log("Adding download to queue: " + request.filename + " => " + request.url);
                url_queue.put({request.filename, request.url});
            }
        } else if (arg.rfind("discord", 0) == 0) {
            lobby = arg;
        }
    }
}

void FrameMain::on_paint(wxPaintEvent& event) {
    if (!painted_) {
        painted_ = true;
        handle_arguments(command_line_);
    }
    event.Skip();
}

void FrameMain::on_ipc_args(wxThreadEvent& event) {
    handle_arguments(event.GetPayload<std::vector<std::string>>());
    Iconize(false);
    Raise();
}

void FrameMain::on_close(wxCloseEvent& event) {
    close_event.set();
    // The listener posts to this window, so it ends before the window does.
    listener_.reset();
    event.Skip();
}

}  // namespace zuno
