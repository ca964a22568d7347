// The launcher model with its real tasks, without a window: a test queue
// stands in for the UI thread and a scripted view answers the questions.
#include "model/launcher.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/memory_budget.hpp"
#include "integration/network.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <atomic>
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

// Points XDG_DATA_HOME, under which the desktop shortcut goes, into a
// test's home for its scope.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const fs::path& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        // The folder the shortcut goes into is there once links are registered.
        fs::create_directories(folder / "applications");
        shortcut = folder / "applications" / "ZUNO Launcher.desktop";
    }
    ~ScopedDataHome() { old_ ? ::setenv("XDG_DATA_HOME", old_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;
    fs::path shortcut;

private:
    std::optional<std::string> old_;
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
        model = Launcher::create(queue, runner());
        model->add_view(&view);
    }
    // Each job on a thread of its own, as in the product.
    virtual std::shared_ptr<JobRunner> runner() const { return threaded_runner(); }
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
    // Starts an update of a package whose download stalls, then of more
    // presets.
    void start_stalled_update(std::vector<Recipe> more = {}) {
        ASSERT_TRUE(load_catalog());
        more.insert(more.begin(), big_preset());
        ASSERT_TRUE(model->update_game(false, false, std::move(more)));
        ASSERT_TRUE(model->worker() && model->worker()->running());
        ASSERT_TRUE(test::wait_until([&] { return server.count("GET", "/files/big.zip") == 1; }));
    }
    Json runs() const {
        const fs::path record = data / (get_zuno_command() + ".record.json");
        return fs::exists(record) ? read_json_file(record) : Json::array();
    }
    void hold_game(int ms) { control_game({{"hold_ms", ms}}); }
    void control_game(const Json& control) {
        test::write_file(data / (get_zuno_command() + ".control.json"), control.dump());
    }
    // The game's runs other than the lobby registration after an install.
    std::size_t game_starts() const {
        std::size_t starts = 0;
        for (const Json& run : runs()) starts += run["args"].dump().find("-register") == std::string::npos;
        return starts;
    }
    // Serves an archive of a few bytes as package name, in the catalog too.
    void publish_small(const std::string& name) {
        const fs::path archive = home.root() / (name + ".zip");
        test::make_archive(archive, {{name + "/" + name + ".txt", name}});
        server.serve("/files/" + name + ".zip", Content::from_file(archive));
        packages[name] = {{"url", server.url("/files/" + name + ".zip")}, {"version", "1"}};
        server.serve("/dist/packages.json", Content::json(packages.dump()));
    }

    test::TempHome home;
    test::LoopbackServer server;
    const fs::path data = home.root() / "game";
    Json packages = Json::object();
    std::shared_ptr<TestQueue> queue = std::make_shared<TestQueue>();
    ScriptedView view;
    std::shared_ptr<Launcher> model;
};

// The same, with each job run to its end inside the command that starts it,
// on the test's thread: for what does not hang on a job running beside the
// test (closing during a job, a game held running, a build under way).
class LauncherModelInline : public LauncherModel {
protected:
    std::shared_ptr<JobRunner> runner() const override { return inline_runner(); }
};

const std::string WARNING = "Warning: Packages are being installed!\nDo you really want to cancel all pending tasks?";

TEST_F(LauncherModel, CloseDuringAPackageJobAsksAndOnlyYesCloses) {
    publish_small("small");
    const Recipe next({"small"}, "Next", "", "", false, true);
    start_stalled_update({next});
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
    // The stopped update begins no further preset.
    EXPECT_FALSE(fs::exists(next.packlist_path()));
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

TEST_F(LauncherModel, ACloseThatCannotBeRefusedGoesAtOnceAndCancelsTheJob) {
    start_stalled_update();
    const auto worker = model->worker();
    EXPECT_EQ(model->request_close(false), Launcher::CloseStep::close);
    EXPECT_TRUE(view.asked.empty());
    EXPECT_TRUE(model->closed()) << "nothing is collected: the window goes now";
    EXPECT_TRUE(model->jobs().closing);
    EXPECT_TRUE(close_event.is_set());
    EXPECT_NE(model->statuses().back(), "Cancelling all tasks...");
    // The stalled transfer stops at once, not at the server's time-out.
    EXPECT_TRUE(worker->join_for(std::chrono::seconds(5)));
    EXPECT_FALSE(fs::exists(data / "packs" / "big"));
}

// Yes to "Install them now?" holds the launch until the install ends; a
// close meanwhile drops it, whether the install was stopped or had already
// finished when the close came.
TEST_F(LauncherModel, ClosingDuringTheInstallALaunchAskedForStartsNoGame) {
    publish_small("small");
    ASSERT_TRUE(load_catalog());
    const std::string question = "Update Game: Packages need to be installed.\nInstall them now?";
    for (const char* package : {"big", "small"}) {
        SCOPED_TRACE(package);
        const bool stalls = package == std::string("big");
        view.asked.clear();
        view.answers = {Answer::yes};
        model->launch_game(std::make_shared<Recipe>(std::vector<std::string>{package}, "Wanted", "", "", false, true));
        ASSERT_EQ(model->jobs().package, PackageJob::update);
        const auto worker = model->worker();
        if (stalls) {
            ASSERT_TRUE(test::wait_until([&] { return server.count("GET", "/files/big.zip") == 1; }));
        } else {
            // Installed, and its end not yet heard on the UI thread.
            ASSERT_TRUE(worker->join_for(std::chrono::seconds(20)));
            ASSERT_TRUE(repo.is_installed(package));
        }
        ASSERT_EQ(model->request_close(true, true), Launcher::CloseStep::wait);
        ASSERT_TRUE(queue->run_until([&] { return model->closed() && model->jobs().package == PackageJob::none; }));
        EXPECT_FALSE(model->jobs().game);
        EXPECT_EQ(game_starts(), 0u);
        EXPECT_EQ(view.asked, std::vector<std::string>{question}) << "nothing more is said while closing";
        // The next round starts from a launcher that is not closing.
        model->remove_view(&view);
        model->finish();
        close_event.clear();
        model = Launcher::create(queue);
        model->add_view(&view);
        ASSERT_TRUE(load_catalog());
    }
}

TEST_F(LauncherModel, NothingStartsWhileClosingAndLateDownloadLinksWaitForTheNextStart) {
    start_stalled_update();
    ASSERT_EQ(model->request_close(true, true), Launcher::CloseStep::wait);
    model->forwarded({"/opt/zuno/zuno_launcher", "qoxa://join/127.0.0.1:2759",
                      "qoxa://addons.zunoracing.net/get?filename=Track.zip"});
    // Kept at once: the process may end before the model writes anything more.
    ASSERT_TRUE(fs::exists(Launcher::pending_links_path()));
    EXPECT_EQ(read_json_file(Launcher::pending_links_path()),
              Json::parse(R"([["Track.zip", "https://addons.zunoracing.net/get?filename=Track.zip"]])"));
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

// A closing launcher's listener takes one more command line from a second
// start (its links are kept for the next start), then ends.
TEST_F(LauncherModel, ClosingLetsTheListenerTakeOneMoreCommandLineThenEnd) {
    const std::string name = "closing-test";
    const auto listener = std::make_shared<IpcListenerThread>(name);
    model->adopt_ipc_listener(listener);
    const std::string program = "/opt/zuno/zuno_launcher";
    ASSERT_TRUE(test::wait_until([&] { return IpcHelper(name).client({program}); }));

    ASSERT_EQ(model->request_close(true), Launcher::CloseStep::close);
    EXPECT_TRUE(IpcHelper(name).client({program, "qoxa://addons.zunoracing.net/get?filename=Late.zip"}));
    EXPECT_TRUE(listener->join_for(std::chrono::seconds(5))) << "the listener ends after that connection";
    EXPECT_FALSE(IpcHelper(name).client({program, "qoxa://addons.zunoracing.net/get?filename=Later.zip"}));
    ASSERT_TRUE(queue->run_until([&] { return fs::exists(Launcher::pending_links_path()); }));
    EXPECT_EQ(read_json_file(Launcher::pending_links_path()),
              Json::parse(R"([["Late.zip", "https://addons.zunoracing.net/get?filename=Late.zip"]])"));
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

TEST_F(LauncherModelInline, AnUninstallRemovesThePackagesAndTheGameIsNotInstalled) {
    publish_small("small");
    ASSERT_TRUE(load_catalog());
    const Recipe preset({"small"}, "Small", "", "", false, true);
    ASSERT_TRUE(model->update_game(false, false, {preset}));
    ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
    ASSERT_TRUE(repo.is_installed("small"));
    ASSERT_TRUE(model->update_game(false, true, {preset}));
    EXPECT_EQ(model->jobs().package, PackageJob::uninstall);
    ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
    EXPECT_FALSE(repo.is_installed("small"));
    EXPECT_FALSE(fs::exists(data / "packs" / GAME));
    EXPECT_FALSE(CONFIG.get_bool("installed"));
    EXPECT_FALSE(model->view_state().repair);
    EXPECT_EQ(model->packs_preset(), "custom");
}

// A join during a game starts a second run; the pages wait for the last.
TEST_F(LauncherModel, WithTwoRunsThePagesStayDisabledUntilTheLastEnds) {
    ASSERT_TRUE(load_catalog());
    const fs::path release = home.root() / "first-run-may-end";
    control_game({{"until_file", release.string()}});
    model->launch_game();
    ASSERT_TRUE(test::wait_until([&] { return runs().size() == 1; }));
    control_game(Json::object());
    model->forwarded({"/opt/zuno/zuno_launcher", "qoxa://join/127.0.0.1:2759"});
    const auto launching = [&] {
        const auto& lines = model->statuses();
        return std::count(lines.begin(), lines.end(), "Launching game...");
    };
    ASSERT_EQ(launching(), 2);
    // The second run ends first: the first holds until released.
    ASSERT_TRUE(queue->run_until([&] { return launching() == 1; }));
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_TRUE(model->jobs().game);
    EXPECT_FALSE(model->view_state().game_page);
    EXPECT_FALSE(model->view_state().packs_page);
    test::write_file(release, "");
    ASSERT_TRUE(queue->run_until([&] { return !model->jobs().game; }));
    EXPECT_EQ(launching(), 0);
    EXPECT_TRUE(model->view_state().game_page);
    EXPECT_TRUE(model->view_state().packs_page);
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

TEST_F(LauncherModelInline, TheGamePackagePendingInstallOffersItsUpdate) {
    fs::remove_all(data / "packs" / GAME);
    fs::remove(data / "packs" / (GAME + ".ver"));
    ASSERT_TRUE(load_catalog());
    EXPECT_EQ(model->get_pack_status(GAME), "Pending Install");
    EXPECT_EQ(model->summary().zuno_line, "ZUNO 1.0 is available.");
    EXPECT_TRUE(model->summary().zuno_enabled);
    EXPECT_EQ(model->summary().packs_line, "1 package needs to be installed.");
}

TEST_F(LauncherModelInline, AJobsFirstValueHidingTheProgressIsShown) {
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
TEST_F(LauncherModelInline, AFailedPackageIsSaidAndRetryFailedBringsItIn) {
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
        std::optional<bool> retry;  // Retry Failed as the view last heard of it
        void changed(Change what) override {
            if (what == Change::progress && model->progress()) shown->push_back(*model->progress());
            if (what == Change::packs) retry = model->can_retry_failed();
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
    EXPECT_EQ(recorder.retry, std::optional<bool>(true)) << "the views hear of the failure";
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

// Each package job measures its own speed: the next job's batch line shows
// no speed or time left until it has samples of its own. A job's end hides
// what it showed.
TEST_F(LauncherModelInline, ANewJobWaitsForItsOwnSpeed) {
    std::atomic<std::int64_t> now_ms{0};
    model->set_progress_clock(
        [&] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(now_ms.load()); });
    ASSERT_TRUE(load_catalog());
    const auto at = [&](std::int64_t ms, std::uint64_t transferred) {
        now_ms = ms;
        Progress value{"big", 10};
        value.batch_done = value.transferred = transferred;
        value.batch_total = 100 * MIB;
        model->on_progress(value);
        return *model->progress();
    };
    // Clean-ups: jobs that hand out no values of their own.
    ASSERT_TRUE(model->cleanup_game(false, false, true));
    for (int second = 0; second < 3; ++second) at(second * 1000, second * MIB);
    ASSERT_GT(model->progress()->speed, 0) << "the first job measured its speed";
    ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
    EXPECT_FALSE(model->progress()) << "the job's end hides its progress";

    ASSERT_TRUE(model->cleanup_game(false, false, true));
    // Its first value may come with bytes already moved.
    const TaskProgress first = at(3000, 3 * MIB);
    EXPECT_EQ(first.speed, 0);
    EXPECT_EQ(first.seconds_left, -1);
    const TaskProgress second = at(5000, 5 * MIB);
    EXPECT_GT(second.speed, 0);
    EXPECT_GE(second.seconds_left, 0);
}

// A package shared by two presets of one update that fails in both is one
// failure: counted and named once.
TEST_F(LauncherModelInline, AnUpdateCountsAPackageThatFailedInTwoPresetsOnce) {
    for (const char* name : {"late", "gone"})
        packages[name] = {{"url", server.url("/files/" + std::string(name) + ".zip")}, {"version", "1"}};
    server.serve("/dist/packages.json", Content::json(packages.dump()));
    ASSERT_TRUE(load_catalog());
    ASSERT_TRUE(model->update_game(
        false, false,
        {Recipe({"late", "gone"}, "One", "", "", false, true), Recipe({"late"}, "Two", "", "", false, true)}));
    ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
    ASSERT_EQ(model->failed_packages().size(), 2u);
    EXPECT_EQ(model->failed_packages()[0].name, "late");
    EXPECT_EQ(model->failed_packages()[1].name, "gone");
    EXPECT_EQ(model->statuses().back(), "2 packages could not be installed: late, gone.");
}

// A batch the data folder's volume cannot hold, in an update and in the
// first install: the dialog says so, nothing is downloaded, and a refused
// first install leaves the home as it found it.
TEST_F(LauncherModelInline, ABatchRefusedForRoomSaysSoAndChangesNothing) {
    const fs::path archive = home.root() / "huge.zip";
    test::make_archive(archive, {{"huge/h.txt", "H"}});
    Content huge = Content::from_file(archive);
    huge.head_length = std::size_t(1) << 60;  // more than any disk
    server.serve("/files/huge.zip", huge);
    packages["huge"] = {{"url", server.url("/files/huge.zip")}, {"version", "1"}};
    publish_small("small");
    const ScopedDataHome share(home.root() / "share");
    const fs::path preset_file = CONFIG_DIR() / "recipes" / "default.json";
    const auto contents = [](const fs::path& path) {
        return fs::exists(path) ? std::optional<std::string>(test::read_file(path)) : std::nullopt;
    };
    const std::string prefix = "Not Enough Space: There is not enough free space in '" + data.string() + "': ";
    const std::string suffix = " is free.\nNothing was downloaded.";

    for (const bool first_install : {false, true}) {
        SCOPED_TRACE(first_install ? "first install" : "update");
        CONFIG.set("installed", !first_install);
        ASSERT_TRUE(load_catalog());
        const auto preset_before = contents(preset_file);
        view.asked.clear();
        server.clear_requests();
        if (first_install) {
            recipes.set("huge",
                        std::make_shared<Recipe>(std::vector<std::string>{"huge"}, "Huge", "", "", false, true));
            model->set_shortcut(true);
            ASSERT_TRUE(model->install_game("huge"));
        } else {
            // The refused batch ends the update: the next preset's is not begun.
            ASSERT_TRUE(model->update_game(
                false, false,
                {Recipe({"huge"}, "Huge", "", "", false, true), Recipe({"small"}, "Small", "", "", false, true)}));
        }
        ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
        ASSERT_EQ(view.asked.size(), 1u);
        EXPECT_EQ(view.asked[0].rfind(prefix, 0), 0u) << view.asked[0];
        EXPECT_TRUE(view.asked[0].ends_with(suffix)) << view.asked[0];
        EXPECT_EQ(server.count("GET", "/files/huge.zip"), 0);
        EXPECT_EQ(server.count("GET", "/files/small.zip"), 0);
        EXPECT_FALSE(repo.is_installed("huge"));
        EXPECT_TRUE(model->failed_packages().empty());
        EXPECT_EQ(CONFIG.get_bool("installed"), !first_install);
        EXPECT_FALSE(fs::exists(share.shortcut));
        EXPECT_EQ(contents(preset_file), preset_before);
    }
}

// A first install that goes through makes `default` from the chosen preset
// and marks the game installed; the shortcut only when asked for.
TEST_F(LauncherModelInline, AFirstInstallMakesDefaultAndTheShortcutOnlyWhenAsked) {
    publish_small("small");
    const ScopedDataHome share(home.root() / "share");
    recipes.set("pick", std::make_shared<Recipe>(std::vector<std::string>{"small"}, "Pick", "", "", false, true));
    for (const bool shortcut : {false, true}) {
        SCOPED_TRACE(shortcut ? "with shortcut" : "without");
        CONFIG.set("installed", false);
        ASSERT_TRUE(load_catalog());
        model->set_shortcut(shortcut);
        ASSERT_TRUE(model->install_game("pick"));
        ASSERT_TRUE(queue->run_until([&] { return model->jobs().package == PackageJob::none; }));
        EXPECT_TRUE(repo.is_installed("small"));
        EXPECT_TRUE(CONFIG.get_bool("installed"));
        EXPECT_EQ(fs::exists(share.shortcut), shortcut);
        ASSERT_TRUE(recipes.get("default"));
        EXPECT_EQ(recipes.get("default")->packages, std::vector<std::string>{"small"});
        EXPECT_TRUE(fs::exists(CONFIG_DIR() / "recipes" / "default.json"));
    }
}

// The player's repositories change through the model alone: each change
// is saved, the views hear of it, and nothing changes while a catalog
// build would read the list.
TEST_F(LauncherModel, RepositoryCommandsSaveAndTellTheViews) {
    ASSERT_TRUE(load_catalog());
    const std::string url = server.url("/user.json");
    const auto listed = [&] { return model->repositories()->contains(url); };
    const auto saved = [&](const char* key) {
        const Json list = read_json_file(config_path())[key];
        return std::find(list.begin(), list.end(), url) != list.end();
    };
    const auto told = [&] { return std::count(view.changes.begin(), view.changes.end(), Change::repositories); };

    EXPECT_TRUE(model->add_repository("file:///etc/passwd").has_value());
    EXPECT_EQ(model->repositories()->size(), 1u);
    EXPECT_EQ(told(), 0);

    EXPECT_EQ(model->add_repository("  " + url + " "), std::nullopt);
    EXPECT_TRUE(listed());
    EXPECT_TRUE(saved("disabled-repos"));
    EXPECT_EQ(told(), 1);

    model->enable_repository(url, true);
    EXPECT_TRUE(saved("repos"));
    EXPECT_FALSE(saved("disabled-repos"));
    EXPECT_EQ(told(), 2);

    // During a catalog build the list stands still.
    ASSERT_TRUE(model->refresh_packs());
    model->remove_repositories({url});
    model->enable_repository(url, false);
    EXPECT_TRUE(listed());
    EXPECT_TRUE(saved("repos"));
    ASSERT_TRUE(queue->run_until([&] { return !model->jobs().catalog; }));

    model->remove_repositories({url});
    EXPECT_FALSE(listed());
    EXPECT_FALSE(saved("repos"));
    EXPECT_FALSE(saved("disabled-repos"));
}

TEST_F(LauncherModel, TheRefreshPeriodIsFifteenMinutesAndAPartOfAMinute) {
    EXPECT_GE(model->refresh_period(), std::chrono::minutes(15));
    EXPECT_LE(model->refresh_period(), std::chrono::minutes(16));
}

}  // namespace
}  // namespace zuno
