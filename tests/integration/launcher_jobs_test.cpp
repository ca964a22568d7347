// The launcher model with its jobs run inline: each job runs to its end
// inside the command that starts it, on the test's thread, and the UI queue
// is a plain list the test empties. No thread of the model's own.
#include "model/launcher.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "model/tasks.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace zuno {
namespace {

using Answer = LauncherView::Answer;
using test::Content;

// Posting always succeeds and only stores the call. Nothing runs until the test calls drain, so a
// job's end stays undelivered between the command that started it and the drain.
class ListQueue : public UiQueue {
public:
    bool post(std::function<void()> call) override {
        calls_.push_back(std::move(call));
        return true;
    }
    // Runs every queued call, and those they queue.
    void drain() {
        while (!calls_.empty()) {
            // The call is moved out and popped before it runs. The running function therefore
            // lives in a local, and calls it posts can change the deque without touching it.
            auto call = std::move(calls_.front());
            calls_.pop_front();
            call();
        }
    }
    bool empty() const { return calls_.empty(); }

private:
    std::deque<std::function<void()>> calls_;
};

class RecordingView : public LauncherView {
public:
    // Records the model's local line only on a local change and only when it is non-empty. The
    // first test relies on this when it expects exactly one line per unpacked archive.
    void changed(Change what) override {
        if (what == Change::local && !model->local_line().empty()) lines.push_back(model->local_line());
    }
    // Stores title and message joined by ": " and the calling thread. It runs during_question
    // while the question is still open, then takes answers front first; an empty deque answers no.
    Answer ask(const std::string& title, const std::string& message, Style) override {
        asked.push_back(title + ": " + message);
        asked_on = std::this_thread::get_id();
        if (during_question) during_question();
        const Answer answer = answers.empty() ? Answer::no : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    // Not owned by the view. changed dereferences it, so it must be set before the view is added
    // to the model.
    Launcher* model = nullptr;
    std::vector<std::string> lines;
    std::vector<std::string> asked;
    std::thread::id asked_on;
    std::deque<Answer> answers;
    std::function<void()> during_question;
};

class InlineJobs : public ::testing::Test {
protected:
    // Folders are prepared before the model is created, and view.model is set before add_view,
    // since the view reads the model when it is told of a change.
    void SetUp() override {
        prepare_folders();
        model = Launcher::create(queue, inline_runner());
        view.model = model.get();
        model->add_view(&view);
    }
    // The view is removed before finish, so nothing finish delivers reaches a view whose test is
    // ending. The wait is bounded at five seconds.
    void TearDown() override {
        model->remove_view(&view);
        model->finish(std::chrono::seconds(5));
    }
    fs::path archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path path = drops / name;
        test::make_archive(path, files);
        return path;
    }
    // Matches an entry of view.asked exactly, with the title "Warning" and the message joined by
    // ": ".
    std::string doubtful(const fs::path& path) const {
        return "Warning: The archive '" + path.string() +
               "' doesn't contain a valid folder structure.\nDo you really want to install it?";
    }

    test::TempHome home;
    test::TempDir drops;
    std::shared_ptr<ListQueue> queue = std::make_shared<ListQueue>();
    RecordingView view;
    std::shared_ptr<Launcher> model;
};

TEST_F(InlineJobs, ALocalInstallRunsInsideItsCommandAndAsksTheView) {
    const fs::path good = archive("good.zip", {{"cars/a/a.txt", "a"}});
    const fs::path doubt = archive("doubt.zip", {{"readme.txt", "r"}});
    OrderedMap<std::string> files;
    files.append(doubt.string(), "");
    files.append(good.string(), "");
    // Only one answer is queued. The doubtful archive comes first in the map and takes the no,
    // while the good archive is installed without a question.
    view.answers = {Answer::no};

    ASSERT_TRUE(model->install_local(files));
    // The job is over before the command returns; its end waits on the queue.
    EXPECT_EQ(view.asked, std::vector<std::string>{doubtful(doubt)});
    EXPECT_EQ(view.asked_on, std::this_thread::get_id());
    EXPECT_TRUE(fs::exists(model->local_folder() / "cars" / "a" / "a.txt"));
    EXPECT_FALSE(fs::exists(model->local_folder() / "readme.txt")) << "No leaves the doubtful archive out";
    EXPECT_EQ(model->jobs().package, PackageJob::local);
    EXPECT_FALSE(model->install_local(files)) << "the slot is taken until the job's end is delivered";

    queue->drain();
    EXPECT_EQ(model->jobs().package, PackageJob::none);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"Unpacking file '" + doubt.string() + "': Failed",
                                                    "Unpacking file '" + good.string() + "': Success"}));

    view.answers = {Answer::yes};
    ASSERT_TRUE(model->install_local(files));
    queue->drain();
    EXPECT_TRUE(fs::exists(model->local_folder() / "readme.txt")) << "Yes installs it as it is";
}

// A termination while the job's question is open: the question goes
// unanswered and the job stops before the next archive.
TEST_F(InlineJobs, ClosingWhileAJobAsksStopsTheJob) {
    const fs::path doubt = archive("doubt.zip", {{"readme.txt", "r"}});
    const fs::path good = archive("good.zip", {{"cars/a/a.txt", "a"}});
    OrderedMap<std::string> files;
    files.append(doubt.string(), "");
    files.append(good.string(), "");
    // The hook requests a termination while the question is open. The cancel answer is what the
    // job then gets back from the view.
    view.answers = {Answer::cancel};
    view.during_question = [&] { EXPECT_EQ(model->request_close(false, true), Launcher::CloseStep::close); };

    ASSERT_TRUE(model->install_local(files));
    queue->drain();
    EXPECT_EQ(view.asked.size(), 1u);
    EXPECT_FALSE(fs::exists(model->local_folder() / "readme.txt"));
    EXPECT_FALSE(fs::exists(model->local_folder() / "cars")) << "the job stopped before the next archive";
    EXPECT_TRUE(model->jobs().closing);
    EXPECT_FALSE(model->install_local(files)) << "nothing starts while closing";
}

// A job of its own, with a cancel token the test sets.
class TokenContext : public JobContext {
public:
    // Progress, questions, results and statuses are all dropped; only the cancel token is read by
    // the task.
    void progress(const std::optional<Progress>&) override {}
    void ask(const std::shared_ptr<Question>&) override {}
    void local_result(const LocalResult&) override {}
    void status(const std::string&) override {}
    const CancelToken& cancel_token() const override { return token_; }
    void cancel() { flag_->set(); }

private:
    // Declared before token_ so it is constructed first, because token_ is initialised from it.
    std::shared_ptr<Flag> flag_ = std::make_shared<Flag>();
    CancelToken token_{flag_};
};

// The catalog and event refreshes hand their job's cancel token to their
// requests: a server that falls silent holds the job only until its token
// is set, not for the read time-out.
TEST_F(InlineJobs, ARefreshStopsOnItsOwnJobsCancelTokenWhileTheServerIsSilent) {
    test::LoopbackServer server;
    // A body that begins but stops after 1000 bytes, so the JSON never completes and the read can
    // only end by time-out or cancel.
    Content silent = Content::json(std::string(100000, ' ') + "{}");
    silent.stall_after = 1000;
    server.serve("/dist/packages.json", silent);
    server.serve("/portal/events-data", silent);
    // Both tasks read these settings, so they point at the loopback server before either task
    // runs.
    CONFIG.set("distribution-url", server.url("/dist/"));
    CONFIG.set("portal-url", server.url("/portal/"));
    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"catalog", std::make_shared<UpdatePackInfoThread>(), "/dist/packages.json", "Could not fetch package list."},
        {"events", std::make_shared<UpdateEventInfoThread>(), "/portal/events-data",
         "Could not get event information."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log first, so each case checks only the lines its own run wrote.
        test::take_log();
        TokenContext context;
        // The task runs on its own thread because run blocks on the silent server. The test thread
        // waits for the request, sets the token and joins.
        std::thread job([&] { c.task->run(context); });
        // The wait's result is asserted only after join. A failed wait still cancels and joins the
        // thread, and a joinable std::thread destroyed at scope end would call std::terminate.
        const bool asked = test::wait_until([&] { return server.count("GET", c.path) == 1; });
        context.cancel();
        job.join();
        ASSERT_TRUE(asked);
        const std::string log = test::take_log();
        EXPECT_TRUE(test::has_line(log, c.line)) << log;
        // Both lines must appear: the task's failure line and the line it logs on seeing its token
        // set.
        EXPECT_TRUE(test::has_line(log, "The launcher is closing.")) << log;
    }
}

}  // namespace
}  // namespace zuno
