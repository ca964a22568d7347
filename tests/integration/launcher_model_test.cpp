// The launcher model with its real tasks, without a window: a test queue
// stands in for the UI thread and a scripted view answers the questions.
#include "model/launcher.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <deque>
#include <mutex>
#include <random>

namespace zuno {
namespace {

using test::Content;
using Answer = LauncherView::Answer;

const fs::path STAND_IN = fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game";
const std::string GAME = "zuno_" + std::string(PLATFORM);

// Calls wait here until the test, playing the UI thread, runs them.
class TestQueue : public UiQueue {
public:
    bool post(std::function<void()> call) override {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
        return true;
    }
    // Runs queued calls until condition holds or the deadline passes.
    bool run_until(const std::function<bool()>& condition,
                   std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::function<void()> call;
            {
                std::lock_guard guard(mutex_);
                if (!calls_.empty()) {
                    call = std::move(calls_.front());
                    calls_.pop_front();
                }
            }
            if (call)
                call();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

class ScriptedView : public LauncherView {
public:
    void changed(Change what) override { changes.push_back(what); }
    Answer ask(const std::string& title, const std::string& message, Style) override {
        asked.push_back(title + ": " + message);
        const Answer answer = answers.empty() ? Answer::no : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    std::vector<Change> changes;
    std::vector<std::string> asked;
    std::deque<Answer> answers;
};

class LauncherModel : public ::testing::Test {
protected:
    void SetUp() override {
        CONFIG.set("distribution-url", server.url("/dist/"));
        CONFIG.set("download-url", server.url("/site/"));
        CONFIG.set("portal-url", server.url("/portal/"));
        CONFIG.set("install-type", "custom");
        CONFIG.set("data-dir", data.string());
        CONFIG.set("installed", true);
        fs::create_directories(data / "packs" / GAME);
        test::write_file(data / "packs" / (GAME + ".ver"), "1.0");
        fs::copy_file(STAND_IN, data / get_zuno_command(), fs::copy_options::overwrite_existing);
        packages[GAME] = {{"url", server.url("/files/zuno.zip")}, {"version", "1.0"}};
        // A download that starts and then never sends another byte.
        const fs::path archive = home.root() / "big.zip";
        std::mt19937 random(7);
        std::string noise(1 << 20, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        test::make_archive(archive, {{"music/big.bin", noise}});
        Content stalled = Content::from_file(archive);
        stalled.stall_after = 4096;
        server.serve("/files/big.zip", stalled);
        packages["big"] = {{"url", server.url("/files/big.zip")}, {"version", "1"}};
        server.serve("/dist/packages.json", Content::json(packages.dump()));
        prepare_folders();
        prepare_recipes();
        model = Launcher::create(queue);
        model->add_view(&view);
    }
    void TearDown() override {
        model->remove_view(&view);
        // Nothing of this test may run on: its tasks stop as at an exit.
        model->finish(std::chrono::seconds(20));
        recipes.clear();
        repo.reset();
        event_catalog.reset();
    }

    bool load_catalog() {
        return model->refresh_packs() && queue->run_until([&] { return !model->jobs().catalog; });
    }
    Recipe big_preset() const { return Recipe({"big"}, "Big", "", "", false, true); }
    // Starts an update of a package whose download stalls.
    void start_stalled_update() {
        ASSERT_TRUE(load_catalog());
        ASSERT_TRUE(model->update_game(false, false, {big_preset()}));
        ASSERT_TRUE(model->worker() && model->worker()->running());
        ASSERT_TRUE(test::wait_until([&] { return server.count("GET", "/files/big.zip") == 1; }));
    }
    Json runs() const {
        const fs::path record = data / (get_zuno_command() + ".record.json");
        return fs::exists(record) ? read_json_file(record) : Json::array();
    }
    void hold_game(int ms) {
        test::write_file(data / (get_zuno_command() + ".control.json"), Json{{"hold_ms", ms}}.dump());
    }

    test::TempHome home;
    test::LoopbackServer server;
    const fs::path data = home.root() / "game";
    Json packages = Json::object();
    std::shared_ptr<TestQueue> queue = std::make_shared<TestQueue>();
    ScriptedView view;
    std::shared_ptr<Launcher> model;
};

const std::string WARNING = "Warning: Packages are being installed!\nDo you really want to cancel all pending tasks?";

TEST_F(LauncherModel, CloseDuringAPackageJobAsksAndOnlyYesCloses) {
    start_stalled_update();
    EXPECT_EQ(model->jobs().package, PackageJob::update);
    for (Answer answer : {Answer::no, Answer::cancel}) {
        view.asked.clear();
        view.answers = {answer};
        EXPECT_EQ(model->request_close(true), Launcher::CloseStep::refuse);
        EXPECT_EQ(view.asked, std::vector<std::string>{WARNING});
        EXPECT_FALSE(close_event.is_set()) << "a refused close changes nothing";
        EXPECT_FALSE(model->jobs().closing);
        EXPECT_TRUE(model->worker()->running());
    }
    view.asked.clear();
    view.answers = {Answer::yes};
    EXPECT_EQ(model->request_close(true), Launcher::CloseStep::wait);
    EXPECT_TRUE(close_event.is_set());
    EXPECT_EQ(model->statuses().back(), "Cancelling all tasks...");
    // The stalled transfer stops at once, not when the server's silence
    // reaches the read time-out.
    ASSERT_TRUE(queue->run_until([&] { return model->closed(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(model->worker());
    EXPECT_FALSE(fs::exists(data / "packs" / "big"));
}

TEST_F(LauncherModel, ASignalClosesWithoutAskingAndASecondCloseIsSafe) {
    start_stalled_update();
    EXPECT_EQ(model->request_close(true, true), Launcher::CloseStep::wait);
    EXPECT_TRUE(view.asked.empty()) << "a termination asks nothing";
    // Closing again while the jobs are collected: no question, no second collector.
    EXPECT_EQ(model->request_close(true), Launcher::CloseStep::refuse);
    EXPECT_EQ(model->request_close(true, true), Launcher::CloseStep::refuse);
    EXPECT_TRUE(view.asked.empty());
    // A close that cannot be refused lets the window go at once; the job is
    // the model's, and ends on its own.
    EXPECT_EQ(model->request_close(false), Launcher::CloseStep::close);
    auto worker = model->worker();
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->join_for(std::chrono::seconds(5)));
    ASSERT_TRUE(queue->run_until([&] { return model->closed(); }, std::chrono::seconds(5)));
}

TEST_F(LauncherModel, NothingStartsWhileClosingAndLateDownloadLinksWaitForTheNextStart) {
    start_stalled_update();
    ASSERT_EQ(model->request_close(true, true), Launcher::CloseStep::wait);
    model->forwarded({"/opt/zuno/zuno_launcher", "qoxa://join/127.0.0.1:2759",
                      "qoxa://addons.zunoracing.net/get?filename=Track.zip"});
    model->launch_game();
    EXPECT_FALSE(model->jobs().game);
    EXPECT_TRUE(view.asked.empty());
    EXPECT_FALSE(model->install_local({}, true));
    EXPECT_FALSE(model->refresh_packs());
    EXPECT_FALSE(model->refresh_events());
    ASSERT_TRUE(queue->run_until([&] { return model->closed(); }, std::chrono::seconds(5)));
    model->finish();
    // The update's own lobby registration may run; no game joins anything.
    for (const Json& run : runs()) EXPECT_EQ(run["args"].dump().find("-lobby"), std::string::npos) << run.dump();
    ASSERT_TRUE(fs::exists(Launcher::pending_links_path()));

    // The next start has the link queued, once.
    close_event.clear();
    auto next = Launcher::create(queue);
    ASSERT_EQ(next->queued_downloads().size(), 1u);
    EXPECT_EQ(
        next->queued_downloads().front(),
        (std::pair<std::string, std::string>{"Track.zip", "https://addons.zunoracing.net/get?filename=Track.zip"}));
    EXPECT_FALSE(fs::exists(Launcher::pending_links_path()));
}

TEST_F(LauncherModel, ClosingWhileTheGameRunsLeavesItRunning) {
    ASSERT_TRUE(load_catalog());
    hold_game(3000);
    model->launch_game();
    ASSERT_TRUE(model->jobs().game);
    ASSERT_TRUE(test::wait_until([&] { return runs().size() == 1; }));
    EXPECT_EQ(model->request_close(true), Launcher::CloseStep::close) << "nothing to wait for: the game is abandoned";
    EXPECT_TRUE(view.asked.empty());
    EXPECT_TRUE(model->jobs().game) << "the game goes on";
}

TEST_F(LauncherModel, LaunchWithMissingPackagesAsksAndOnlyNoStartsTheGame) {
    ASSERT_TRUE(load_catalog());
    auto preset = std::make_shared<Recipe>(big_preset());
    const std::string question = "Update Game: Packages need to be installed.\nInstall them now?";
    // Cancel (the launcher is ending) starts nothing.
    view.answers = {Answer::cancel};
    model->launch_game(preset);
    EXPECT_EQ(view.asked, std::vector<std::string>{question});
    EXPECT_FALSE(model->jobs().game);
    EXPECT_FALSE(model->worker());
    // No starts the game as it is.
    view.answers = {Answer::no};
    model->launch_game(preset);
    EXPECT_TRUE(model->jobs().game);
    ASSERT_TRUE(queue->run_until([&] { return !model->jobs().game; }));
    EXPECT_EQ(runs().size(), 1u);
    // Yes installs and does not start the game.
    view.answers = {Answer::yes};
    model->launch_game(preset);
    EXPECT_EQ(model->jobs().package, PackageJob::update);
    EXPECT_FALSE(model->jobs().game);
}

TEST_F(LauncherModel, TheGamePackagePendingInstallOffersItsUpdate) {
    fs::remove_all(data / "packs" / GAME);
    fs::remove(data / "packs" / (GAME + ".ver"));
    ASSERT_TRUE(load_catalog());
    EXPECT_EQ(model->get_pack_status(GAME), "Pending Install");
    EXPECT_EQ(model->summary().zuno_line, "ZUNO 1.0 is available.");
    EXPECT_TRUE(model->summary().zuno_enabled);
    EXPECT_EQ(model->summary().packs_line, "1 package needs to be installed.");
}

TEST_F(LauncherModel, AJobsFirstValueHidingTheProgressIsShown) {
    // A worker's first value may hide the display; it must not be lost.
    model->on_progress(Progress{"x", 50});
    ASSERT_TRUE(load_catalog());
    view.changes.clear();
    ASSERT_TRUE(model->update_game(false, false, {Recipe({}, "Nothing", "", "", false, true)}));
    ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
    EXPECT_FALSE(model->progress()) << "the job's only value hides the display";
    EXPECT_NE(std::find(view.changes.begin(), view.changes.end(), Change::progress), view.changes.end());
}

// A batch in which one package fails for good: the rest is installed, the
// status line says which failed, and Retry Failed brings in just that one
// once the server has it; the batch's values carry its bytes and a speed.
TEST_F(LauncherModel, AFailedPackageIsSaidAndRetryFailedBringsItIn) {
    const fs::path good = home.root() / "good.zip";
    const fs::path late = home.root() / "late.zip";
    std::mt19937 random(11);
    std::string noise(600000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    test::make_archive(good, {{"good/g.bin", noise}});
    test::make_archive(late, {{"late/l.txt", "L"}});
    server.serve("/files/good.zip", Content::from_file(good));
    packages["good"] = {{"url", server.url("/files/good.zip")}, {"version", "1"}};
    packages["late"] = {{"url", server.url("/files/late.zip")}, {"version", "1"}};
    server.serve("/dist/packages.json", Content::json(packages.dump()));
    ASSERT_TRUE(load_catalog());

    std::vector<TaskProgress> shown;
    struct Recorder : LauncherView {
        Launcher* model = nullptr;
        std::vector<TaskProgress>* shown = nullptr;
        void changed(Change what) override {
            if (what == Change::progress && model->progress()) shown->push_back(*model->progress());
        }
        Answer ask(const std::string&, const std::string&, Style) override { return Answer::no; }
    } recorder;
    recorder.model = model.get();
    recorder.shown = &shown;
    model->add_view(&recorder);

    ASSERT_TRUE(model->update_game(false, false, {Recipe({"good", "late"}, "Two", "", "", false, true)}));
    ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
    model->remove_view(&recorder);
    EXPECT_TRUE(repo.is_installed("good"));
    EXPECT_FALSE(repo.is_installed("late"));
    ASSERT_EQ(model->failed_packages().size(), 1u);
    EXPECT_EQ(model->failed_packages()[0].name, "late");
    EXPECT_EQ(model->statuses().back(), "1 package could not be installed: late.");
    EXPECT_TRUE(model->can_retry_failed());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().batch_total, fs::file_size(good));
    EXPECT_EQ(shown.back().batch_done, fs::file_size(good));
    EXPECT_EQ(batch_line(shown.back()).rfind(pretty_size(static_cast<double>(fs::file_size(good))) + " of ", 0), 0u)
        << batch_line(shown.back());

    server.serve("/files/late.zip", Content::from_file(late));
    server.clear_requests();
    ASSERT_TRUE(model->retry_failed());
    ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
    EXPECT_TRUE(repo.is_installed("late"));
    EXPECT_TRUE(model->failed_packages().empty());
    EXPECT_FALSE(model->can_retry_failed());
    EXPECT_EQ(model->statuses(), std::vector<std::string>{"Not doing anything"});
    EXPECT_EQ(server.count("GET", "/files/good.zip"), 0);  // just the one that failed
    EXPECT_FALSE(model->retry_failed());
}

TEST_F(LauncherModel, TheRefreshPeriodIsFifteenMinutesAndAPartOfAMinute) {
    EXPECT_GE(model->refresh_period(), std::chrono::minutes(15));
    EXPECT_LE(model->refresh_period(), std::chrono::minutes(16));
}

}  // namespace
}  // namespace zuno
