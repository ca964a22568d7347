// The real main window in this process against a loopback server, with the
// stand-in game. Controls are driven through their own events; only the
// answers to questions (and to the folder dialog) come from the test.
#pragma once

#include "core/json_io.hpp"
#include "gui/main_app.hpp"
#include "gui/widgets.hpp"
#include "gui/wx_harness.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class wxButton;
class wxMenuItem;
class wxSizer;

namespace zuno::test {

namespace fs = std::filesystem;

// The stand-in game, built with the project.
fs::path stand_in_game();
std::string platform_package();

struct Asked {
    std::string title;
    std::string message;
    long style;
};

// Records every progress value a launcher model shows, as (item, percent).
class ProgressRecorder : public LauncherView {
public:
    explicit ProgressRecorder(Launcher& model) : model_(model) { model_.add_view(this); }
    ~ProgressRecorder() override { model_.remove_view(this); }
    void changed(Change what) override {
        if (what != Change::progress) return;
        const auto& value = model_.progress();
        values.push_back(value ? std::optional<Progress>(Progress{value->item, value->percent}) : std::nullopt);
    }
    Answer ask(const std::string&, const std::string&, Style) override { return Answer::cancel; }
    std::vector<std::optional<Progress>> values;

private:
    Launcher& model_;
};

class WindowFixture : public WxTest {
protected:
    // Points the configuration at the server and answers every question
    // from `answers` (No once they run out), recording it in `questions`.
    void SetUp() override;
    void TearDown() override;

    // What start-up does before the window: folders, then presets.
    static void start_up();
    // Serves the package list as `packages` holds it at the distribution
    // address.
    void publish();
    // A custom installation in folder: the stand-in game and its platform
    // package, installed and current, and that package in `packages`.
    void install_current_game(const fs::path& folder);

    // Makes the window and waits until its first paint and the refreshes it
    // started have ended.
    FrameMain* open(std::vector<std::string> args = {});
    // No refresh, job or game run under way, nothing on the status stack.
    bool idle() const;
    // Waits (bounded) until idle.
    bool wait_idle();
    // Runs the close protocol and waits until the window is gone.
    void close_frame();

    void menu(wxMenuItem* item);
    void click(wxButton* button);
    // Selects or deselects a row as a click would, with the list's events.
    static void select_row(ListCtrl* list, long row, bool selected = true);
    // The texts of a row's cells.
    static std::vector<std::string> row_texts(ListCtrl* list, long row);
    static std::vector<std::vector<std::string>> rows(ListCtrl* list);
    // The buttons of a sizer and its nested sizers, in order.
    static std::vector<wxButton*> buttons_in(wxSizer* sizer);

    // The console tab drains the log's buffer, so tests read the file.
    static std::string log_text();
    std::string status_text() const;
    // config.json as the launcher last wrote it.
    Json saved_config() const;

    // The runs recorded by the stand-in game installed in folder.
    static Json runs(const fs::path& folder);

    TempHome home;
    LoopbackServer server;
    Json packages = Json::object();
    FrameMain* frame = nullptr;
    std::vector<Asked> questions;
    std::vector<int> answers;
};

// The real main window against a loopback world with events, repositories
// and archives: a distribution server with a package list and a repository
// list, a community repository with events, the community portal, and the
// stand-in game installed. The event clock is the test's: `now` starts at
// 1 June 2030, 12:00 UTC and moves only when the test moves it.
class EventWorld : public WindowFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves an event page at /portal/events/<name>.
    void serve_page(const std::string& name, const Json& header);
    // Serves the portal index as `portal` holds it.
    void publish_portal();

    // Runs of the stand-in game so far.
    Json runs() const { return WindowFixture::runs(data); }

    const fs::path data = home.root() / "game";
    Json portal;
    std::chrono::system_clock::time_point now;
    std::vector<std::string> opened_urls;
};

}  // namespace zuno::test
