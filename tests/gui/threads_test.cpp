// Workers and their events on their own, with a plain window as receiver.
#include "gui/threads.hpp"
#include "core/common.hpp"
#include "core/config.hpp"
#include "events/events.hpp"
#include "gui/wx_harness.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

namespace zuno {
namespace {

using test::Content;
using test::pump_until;

// A window that workers may post to, recording what reaches it.
class Receiver : public wxFrame, public GateOwner {
public:
    Receiver() : wxFrame(nullptr, wxID_ANY, "receiver") {
        for (const auto& kind : {EVT_DOWNLOAD_PROGRESS, EVT_UPDATE_EVENT_INFO, EVT_LAUNCH_GAME})
            Bind(kind, [this](ThreadEvent& e) { received.push_back({e.GetEventType(), e.value}); });
    }
    ~Receiver() override { post_gate->close(); }
    std::vector<std::pair<wxEventType, std::any>> received;
};

// Posts a fixed list of progress values, then its completion.
class ProgressWorker : public Worker {
public:
    ProgressWorker(wxWindow* parent, std::vector<std::optional<Progress>> values)
        : Worker(parent), values_(std::move(values)) {}

protected:
    void safe_run() override {
        for (const auto& value : values_) post_progress(value);
    }
    void post_completion() override { post(EVT_LAUNCH_GAME); }

private:
    std::vector<std::optional<Progress>> values_;
};

class Threads : public test::WxTest {
protected:
    test::TempHome home;
};

TEST_F(Threads, EventValueSurvivesTheQueueAsACopy) {
    std::vector<std::string> args{"a", "b"};
    ThreadEvent original(EVT_IPC_ARGS, args);
    std::unique_ptr<wxEvent> copy(original.Clone());
    std::any_cast<std::vector<std::string>&>(original.value).push_back("changed");
    const auto* copied = static_cast<ThreadEvent&>(*copy).get<std::vector<std::string>>();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(*copied, args);
    EXPECT_EQ(copy->GetId(), wxID_ANY);
    EXPECT_TRUE(copy->IsCommandEvent()) << "it must travel from a tab up to the main window";
    EXPECT_EQ(static_cast<ThreadEvent&>(*copy).get<std::string>(), nullptr) << "a value of another type";
}

TEST_F(Threads, RepeatedProgressValuesArePostedOnce) {
    auto* window = new Receiver();
    const std::vector<std::optional<Progress>> values = {Progress{"pack", 0}, Progress{"pack", 0},  Progress{"pack", 1},
                                                         Progress{"pack", 1}, Progress{"other", 1}, std::nullopt,
                                                         std::nullopt,        Progress{"pack", 1}};
    auto worker = start_worker<ProgressWorker>(window, values);
    worker->join();
    ASSERT_TRUE(
        pump_until([&] { return !window->received.empty() && window->received.back().first == EVT_LAUNCH_GAME; }));
    std::vector<std::optional<Progress>> seen;
    for (const auto& [kind, value] : window->received) {
        if (kind != EVT_DOWNLOAD_PROGRESS) continue;
        seen.push_back(value.has_value() ? std::optional<Progress>(std::any_cast<Progress>(value)) : std::nullopt);
    }
    EXPECT_EQ(seen, (std::vector<std::optional<Progress>>{Progress{"pack", 0}, Progress{"pack", 1},
                                                          Progress{"other", 1}, std::nullopt, Progress{"pack", 1}}));
    EXPECT_FALSE(worker->running());
}

TEST_F(Threads, AnAbandonedWorkerNeverReachesAClosedWindow) {
    // A portal that answers slowly keeps the event refresh busy past the
    // window's end.
    test::LoopbackServer server;
    Content slow = Content::json("{}");
    slow.pause = std::chrono::milliseconds(500);
    server.serve("/portal/events-data", slow);
    CONFIG.set("portal-url", server.url("/portal/"));

    auto* window = new Receiver();
    auto gate = window->post_gate;
    auto worker = start_worker<UpdateEventInfoThread>(window);
    ASSERT_TRUE(worker->running());
    window->Destroy();
    ASSERT_TRUE(pump_until([&] { return !gate->is_open(); }));
    worker->join();
    test::pump_events(std::chrono::milliseconds(100));
    EXPECT_FALSE(worker->running());
    // Its completion met a closed gate; so does anything posted later.
    EXPECT_FALSE(gate->post(wxTheApp, new ThreadEvent(EVT_UPDATE_EVENT_INFO)));
}

}  // namespace
}  // namespace zuno
