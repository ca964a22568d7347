// The launcher's main window.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <wx/event.h>
#include <wx/frame.h>

class wxStaticText;

namespace zuno {

class IpcListener;

// Arguments forwarded by another start; the payload is a std::vector<std::string>.
wxDECLARE_EVENT(EVT_IPC_ARGS, wxThreadEvent);

// First-in first-out queue shared between threads.
template <class T>
class SafeQueue {
public:
    void put(T value) {
        std::lock_guard guard(mutex_);
        items_.push_back(std::move(value));
    }
    std::optional<T> get() {
        std::lock_guard guard(mutex_);
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
};

class FrameMain : public wxFrame {
public:
    explicit FrameMain(std::vector<std::string> command_line = {});
    ~FrameMain() override;

    // Starts the listener that receives other starts' command lines (UI thread).
    void start_ipc_listener(const std::string& instance_name);

    // Acts on command-line arguments: queues download links, holds lobby
    // links (UI thread).
    void handle_arguments(const std::vector<std::string>& args);

    void on_close(wxCloseEvent& event);
    void on_paint(wxPaintEvent& event);
    void on_ipc_args(wxThreadEvent& event);

    // Downloads from links: (file name, address), emptied by the Local tab.
    SafeQueue<std::pair<std::string, std::string>> url_queue;
    // The held lobby link, an argument that began with "discord".
    std::string lobby;

private:
    void init_ui();

    std::vector<std::string> command_line_;
    bool painted_ = false;
    std::unique_ptr<IpcListener> listener_;
    wxStaticText* status = nullptr;
    wxStaticText* version = nullptr;
};

}  // namespace zuno
