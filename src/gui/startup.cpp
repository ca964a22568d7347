#include "gui/startup.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/logging.hpp"
#include "gui/desktop_glue.hpp"
#include "gui/main_app.hpp"
#include "model/launcher.hpp"
#include "model/start.hpp"
#include "model/tasks.hpp"

#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/generic/msgdlgg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

namespace zuno {

namespace {

std::thread::id ui_thread;
std::string instance_name;
bool toolkit_ready = false;
// Listens from the moment the instance lock is taken; the launcher takes it
// over once it exists.
std::shared_ptr<IpcListenerThread> early_listener;

void on_terminate() {
    excepthook(std::current_exception());
}

// A logout, Ctrl+C, a hang-up or `kill` closes the window through its normal close path.
// The signals stay blocked in every thread; this one thread takes them.
void watch_termination_signals() {
    std::thread([] {
        const sigset_t signals = termination_signals();
        for (;;) {
            int number = 0;
            if (sigwait(&signals, &number) != 0) continue;
            FrameMain::app_queue()->post([] {
                // Open questions are answered with Cancel; the window closes
                // once none is open, without asking anything more.
                if (auto* frame = dynamic_cast<FrameMain*>(wxTheApp->GetTopWindow())) frame->terminate();
            });
        }
    }).detach();
}

// Says, in a dialog when there is a display, that this start cannot tell
// whether the launcher already runs. Nothing is written anywhere.
void report_no_instance_lock(int argc, char** argv, const std::string& reasons) {
    const std::string message = std::string(APP_TITLE) +
                                " cannot tell whether it is already running: it could not create its lock file.\n" +
                                reasons;
    std::fprintf(stderr, "%s\n", message.c_str());
    // An application that only shows the message and ends.
    class Notice : public wxApp {
    public:
        explicit Notice(std::string text) : text_(std::move(text)) {}
        bool OnInit() override {
            wxMessageDialog dialog(nullptr, wxString::FromUTF8(text_), wxString::FromUTF8(std::string(APP_TITLE)),
                                   wxOK | wxICON_ERROR | wxCENTRE);
            dialog.ShowModal();
            return false;
        }

    private:
        std::string text_;
    };
    wxApp::SetInstance(new Notice(message));
    wxEntry(argc, argv);
}

}  // namespace

bool ZunoApp::OnInit() {
    toolkit_ready = true;
    log_file = std::make_unique<LogFile>();
    // Before start-up moves to the launcher's own folder.
    std::vector<std::string> command_line;
    for (int i = 0; i < argc; ++i) command_line.push_back(argv[i].utf8_string());
    command_line = with_absolute_share_paths(std::move(command_line));
    prepare_window_start();

    SetAppName(wxString::FromUTF8(std::string(APP_NAME)));
    SetAppDisplayName(wxString::FromUTF8(std::string(APP_TITLE)));
    SetClassName(wxString::FromUTF8(std::string(APP_TITLE)));

    model_ = Launcher::create(FrameMain::app_queue());
    auto* frame = new FrameMain(std::move(command_line), model_);
    frame->Show();
    if (early_listener)
        model_->adopt_ipc_listener(std::exchange(early_listener, nullptr));
    else
        model_->start_ipc_listener(instance_name);
    SetTopWindow(frame);
    watch_termination_signals();
    return true;
}

int ZunoApp::OnRun() {
    int code = wxApp::OnRun();
    // A window that went without waiting (a logout) left its jobs to here;
    // they stop soon, as the launcher is closing.
    if (model_) model_->finish();
    FrameMain::app_queue()->close();
    save_config();
    return code;
}

bool ZunoApp::OnExceptionInMainLoop() {
    excepthook(std::current_exception());
}

void ZunoApp::OnUnhandledException() {
    excepthook(std::current_exception());
}

[[noreturn]] void excepthook(std::exception_ptr error) {
    const std::string report = format_exception(error);
    print_log(report);
    if (toolkit_ready && std::this_thread::get_id() == ui_thread) {
        // The toolkit's own dialog, as every question of the window: a test
        // can see it come up and take the focus.
        wxGenericMessageDialog dialog(nullptr, wxString::FromUTF8(report), "Unhandled Exception",
                                      wxOK | wxICON_ERROR | wxCENTRE);
        dialog.ShowModal();
    }
    std::_Exit(1);
}

int safe_main(int argc, char** argv, wxApp* (*make_app)()) {
    ui_thread = std::this_thread::get_id();
    std::set_terminate(on_terminate);
    // Termination signals wait until the window can close itself normally.
    const sigset_t signals = termination_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    instance_name = launcher_instance(wxGetUserId().utf8_string());
    const std::vector<std::string> args = with_absolute_share_paths({argv, argv + argc});
    StartClaim claim = claim_instance(instance_name);
    switch (claim.role) {
        case StartRole::first:
            early_listener = std::move(claim.listener);
            break;
        case StartRole::another_running:
            // Another start owns this user's launcher: hand it our command
            // line. Nothing here may write a log or the configuration; only
            // download links that did not arrive are kept, in the pending
            // links' file. Anything else lost ends this start with a failure.
            return forward_command_line(instance_name, args);
        case StartRole::unknown:
            // No lock could be taken anywhere: a running launcher may still
            // take the command line; otherwise two windows must not open.
            if (hand_over_command_line(instance_name, args)) return 0;
            report_no_instance_lock(argc, argv, claim.error);
            return 1;
    }

    set_desktop_program_name(std::string(APP_DESKTOP_ID));
    wxApp::SetInstance(make_app ? make_app() : new ZunoApp());
    return wxEntry(argc, argv);
}

}  // namespace zuno
