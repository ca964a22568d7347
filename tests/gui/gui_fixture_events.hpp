// The real main window against a loopback world with events, repositories
// and archives: a distribution server with a package list and a repository
// list, a community repository with events, the community portal, and the
// stand-in game installed. The event clock is the test's: `now` starts at
// 1 June 2030, 12:00 UTC and moves only when the test moves it.
#pragma once

#include "core/common.hpp"
#include "gui/main_app.hpp"
#include "gui/wx_harness.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

class wxButton;
class wxListCtrl;
class wxSizer;

namespace zuno::test {

struct AskedQuestion {
    std::string title;
    std::string message;
    long style;
};

class EventWorld : public WxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves the package list as `packages` holds it.
    void publish();
    // Serves an event page at /portal/events/<name>.
    void serve_page(const std::string& name, const Json& header);
    // Serves the portal index as `portal` holds it.
    void publish_portal();

    // Makes the window and waits for its first paint and the refreshes it
    // started.
    FrameMain* open();
    // No refresh, no package worker, nothing on the status stack.
    bool idle() const;
    // Runs the close protocol and waits until the window is gone.
    void close_frame();

    // Runs of the stand-in game so far.
    Json runs() const;
    std::string log_text() const;
    std::string status_text() const;
    // config.json as the launcher last wrote it.
    Json saved_config() const;

    void click(wxButton* button);
    // Selects or deselects a row as a click would, with the list's events.
    void select_row(wxListCtrl* list, long row, bool selected = true);
    // The texts of a row's cells.
    static std::vector<std::string> row_texts(wxListCtrl* list, long row);
    static std::vector<std::vector<std::string>> rows(wxListCtrl* list);
    // The buttons of a sizer and its nested sizers, in order.
    static std::vector<wxButton*> buttons_in(wxSizer* sizer);

    TempHome home;
    LoopbackServer server;
    const std::filesystem::path data = home.root() / "game";
    Json packages;
    Json portal;
    std::chrono::system_clock::time_point now;
    FrameMain* frame = nullptr;
    std::vector<AskedQuestion> questions;
    std::vector<int> answers;
    std::vector<std::string> opened_urls;
};

}  // namespace zuno::test
