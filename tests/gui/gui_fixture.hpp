// The real main window in this process against a loopback server, with the
// stand-in game. Controls are driven through their own events; only the
// answers to questions (and to the folder dialog) come from the test.
#pragma once

#include "core/json_io.hpp"
#include "gui/main_app.hpp"
#include "gui/wx_harness.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class wxButton;
class wxMenuItem;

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

class WindowFixture : public WxTest {
protected:
    // Points the configuration at the server and answers every question
    // from `answers` (No once they run out), recording it in `questions`.
    void SetUp() override;
    void TearDown() override;

    // What start-up does before the window: folders, then presets.
    static void start_up();
    // Serves the package list `list` at the distribution address.
    void publish();

    // Makes the window and waits until its first paint and the refreshes it
    // started have ended.
    FrameMain* open(std::vector<std::string> args = {});
    // No refresh, job or game run under way.
    bool idle() const;
    // Waits (bounded) until idle.
    bool wait_idle();
    // Runs the close protocol and waits until the window is gone.
    void close_frame();

    void menu(wxMenuItem* item);
    void click(wxButton* button);

    // The console tab drains the log's buffer, so tests read the file.
    static std::string log_text();
    std::string status_text() const;

    // The runs recorded by the stand-in game installed in folder.
    static Json runs(const fs::path& folder);

    TempHome home;
    LoopbackServer server;
    Json list = Json::object();
    FrameMain* frame = nullptr;
    std::vector<Asked> questions;
    std::vector<int> answers;
};

}  // namespace zuno::test
