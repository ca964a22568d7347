// The queue that carries the launcher model's work to the UI thread.
#include "gui/threads.hpp"
#include "core/common.hpp"
#include "core/config.hpp"
#include "events/events.hpp"
#include "gui/wx_harness.hpp"
#include "model/launcher.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <thread>

namespace zuno {
namespace {

using test::Content;
using test::pump_until;

class Threads : public test::WxTest {
protected:
    test::TempHome home;
};

TEST_F(Threads, CallsFromAnotherThreadRunOnTheUiThreadInOrder) {
    AppQueue queue;
    const auto ui = std::this_thread::get_id();
    std::vector<int> seen;
    bool all_on_ui = true;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(queue.post([&, i] {
                all_on_ui = all_on_ui && std::this_thread::get_id() == ui;
                seen.push_back(i);
            }));
        }
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return seen.size() == 100; }));
    EXPECT_TRUE(all_on_ui);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);

    // Once closed, nothing more runs.
    queue.close();
    bool ran = false;
    EXPECT_FALSE(queue.post([&] { ran = true; }));
    // A call queued after it on the toolkit's own queue runs after anything
    // it could have queued.
    bool drained = false;
    wxTheApp->CallAfter([&] { drained = true; });
    ASSERT_TRUE(pump_until([&] { return drained; }));
    EXPECT_FALSE(ran);
}

TEST_F(Threads, AnAbandonedTaskNeverReachesAModelThatIsGone) {
    // A portal that answers slowly keeps the event refresh busy past the
    // model's end.
    test::LoopbackServer server;
    Content slow = Content::json("{}");
    slow.pause = std::chrono::milliseconds(500);
    server.serve("/portal/events-data", slow);
    CONFIG.set("portal-url", server.url("/portal/"));

    // The application's queue, counting the calls it has run.
    struct CountingQueue : UiQueue {
        AppQueue inner;
        std::atomic<int> ran{0};
        bool post(std::function<void()> call) override {
            return inner.post([this, call = std::move(call)] {
                call();
                ++ran;
            });
        }
    };
    auto queue = std::make_shared<CountingQueue>();
    auto model = Launcher::create(queue);
    ASSERT_TRUE(model->refresh_events());
    std::weak_ptr<Launcher> weak = model;
    model.reset();
    EXPECT_TRUE(weak.expired()) << "tasks hold no reference to the model";
    // The refresh ends and its completion finds nobody; the queue still works.
    ASSERT_TRUE(pump_until([&] { return server.count("GET", "/portal/events-data") == 1; }));
    ASSERT_TRUE(pump_until([&] { return queue->ran >= 1; })) << "the refresh's completion never ran";
    bool ran = false;
    EXPECT_TRUE(queue->post([&] { ran = true; }));
    EXPECT_TRUE(pump_until([&] { return ran; }));
    event_catalog.reset();
}

}  // namespace
}  // namespace zuno
