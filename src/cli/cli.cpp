/*
 * Runs the launcher's command-line mode: it parses the arguments, makes paths absolute, and for a
 * launch without --wait forks so the caller gets a status byte over a pipe and can return while
 * the game keeps running. It moves the log off standard output, takes the instance locks for
 * commands that change packages, and starts a thread that waits for termination signals. Session
 * then builds the Launcher model with a CommandQueue as its UI queue and a CommandView as its
 * view, and runs exactly one command. Each command drives the model by pumping posted calls on the
 * main thread until its own condition holds. Batch jobs save their failed packages to a JSON file
 * for retry-failed in a later run.
 */
#include "cli/cli.hpp"

#include "cli/command_line.hpp"
#include "cli/listings.hpp"
#include "cli/output.hpp"
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/display_text.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/logging.hpp"
#include "integration/instance_lock.hpp"
#include "model/launcher.hpp"
#include "model/pending_links.hpp"
#include "model/start.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace zuno {

namespace {

// Printed by events and refresh when online() reports that no server was reached; both then end
// with EXIT_FAILED.
const std::string OFFLINE = "No Internet connection detected.";

// The name used in messages is the last component of args[0], so "/opt/zuno/zuno-launcher" gives
// "zuno-launcher". No arguments, or an args[0] ending in a separator (whose filename is empty),
// falls back to the fixed name.
std::string program_name(const std::vector<std::string>& args) {
    const std::string name = args.empty() ? std::string() : fs::path(args[0]).filename().string();
    return name.empty() ? "zuno-launcher" : name;
}

// The user the instance lock is named after, as the window names it.
std::string user_name() {
    // The password database comes first; the USER variable is only consulted when it has no entry
    // or name, and the result is an empty string when neither exists.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return entry->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// path from the current folder, without "." or ".." or a final separator.
std::string absolute_path(const std::string& path) {
    std::error_code code;
    fs::path whole = fs::absolute(path, code).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty filename, so "a/./b/../" typed in
    // /home/u becomes "/home/u/a/" and then "/home/u/a". The root "/" has no relative path and
    // stays as it is.
    if (whole.has_relative_path() && whole.filename().empty()) whole = whole.parent_path();
    return whole.string();
}

// True only when both variables are unset or empty; either one with a value counts as a display.
bool no_display() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

// A non-empty NO_COLOR always wins. Otherwise colour needs the descriptor to be a terminal and
// TERM to be set, non-empty and not "dumb".
bool colours(int fd) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour && *no_colour) return false;
    const char* term = std::getenv("TERM");
    return ::isatty(fd) && term && *term && std::string(term) != "dumb";
}

// Runs posted calls on the thread that pumps it.
class CommandQueue : public UiQueue {
public:
    // Any thread may post, and the call always reports success. The notify comes after the lock is
    // released, so the woken pumping thread does not block at once on the mutex.
    bool post(std::function<void()> call) override {
        {
            std::lock_guard guard(mutex_);
            calls_.push_back(std::move(call));
        }
        ready_.notify_one();
        return true;
    }
    // Runs the oldest call, waiting at most `wait` for one.
    void run_one(std::chrono::milliseconds wait) {
        std::function<void()> call;
        {
            std::unique_lock guard(mutex_);
            // The predicate guards against spurious wakeups; on timeout with an empty queue
            // nothing runs and control goes back to the pump loop.
            if (!ready_.wait_for(guard, wait, [&] { return !calls_.empty(); })) return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // The call runs outside the lock, so it can post further calls without deadlocking; an
        // empty std::function is dropped.
        if (call) call();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    // First in, first out: calls run in the order they were posted.
    std::deque<std::function<void()>> calls_;
};

// Set by the signal thread; the main thread stops at its next turn.
std::atomic<int> stop_signal{0};

// The caller of a launch without --wait waits on this pipe for one byte:
// the exit status, 0 once the game runs. -1: nobody waits.
int detach_fd = -1;

// The status is cast to one byte, so only values 0 to 255 pass intact. Closing and resetting the
// descriptor makes later calls do nothing, so only the first status reaches the caller: after
// detach sends EXIT_DONE, the final tell_caller at the end of run_command_line writes nothing.
void tell_caller(int code) {
    if (detach_fd < 0) return;
    const auto byte = static_cast<unsigned char>(code);
    while (::write(detach_fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(detach_fd);
    detach_fd = -1;
}

// The caller ends with status 0; this process leaves its terminal and
// prints nothing more (the log still gets everything).
void detach(Output& output) {
    // Output is detached before the caller is told, so nothing more reaches the terminal after the
    // caller has returned. setsid then moves this process into a session of its own, without a
    // controlling terminal.
    output.detach();
    tell_caller(EXIT_DONE);
    ::setsid();
}

// Splits off the process that runs the command; this one ends with the
// status it hears back. Before any thread exists.
[[noreturn]] void wait_for_detached_child(int read_fd, pid_t child) {
    // The parent closed its own write end before coming here, so read returns 0 once the child's
    // copy is closed without a byte being written, for example when the child exits.
    unsigned char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(read_fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1) end_process(byte);
    // No byte: the command ended without saying how.
    int status = 0;
    // The child is reaped; an end by signal rather than a normal exit maps to EXIT_FAILED.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    end_process(WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILED);
}

// A line typed on the terminal, without its line feed; nothing once a stop
// signal came while it was awaited. End of input is an empty reply.
std::optional<std::string> read_reply() {
    // stdin is polled in 100 ms slices, so a stop signal is seen within about that long while the
    // prompt waits. Reading one byte at a time consumes nothing past the line feed.
    std::string reply;
    for (;;) {
        if (stop_signal.load() != 0) return std::nullopt;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 100);
        // A poll error other than EINTR ends the reply with whatever was typed so far, the same
        // way end of input does.
        if (ready < 0 && errno != EINTR) return reply;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got <= 0 || c == '\n') return reply;
        reply += c;
    }
}

// The command line's view of the model: prints what changes and answers
// the questions.
class CommandView : public LauncherView {
public:
    // Statuses already present when the view is made become the first snapshot, so only statuses
    // that appear later are printed.
    CommandView(Launcher& model, Output& output, const CommandLine& line)
        : model_(model), output_(output), line_(line) {
        statuses_ = model.statuses();
    }

    // Each kind of change is handled separately. Progress is passed on, and its item is remembered
    // once it reaches 100%. Status texts are compared with the previous snapshot. Local lines are
    // kept only when they report a failure.
    void changed(Change what) override {
        if (what == Change::progress) {
            const auto& value = model_.progress();
            // finished_ is what finish_job later reports as "done", minus any package that failed
            // after its download ended.
            if (value && !value->item.empty() && value->percent >= 100) finished_.insert(value->item);
            output_.progress(value);
        } else if (what == Change::status) {
            // Only texts missing from the last snapshot are printed, so a status that vanishes and
            // later returns is printed again.
            for (const std::string& text : model_.statuses())
                if (std::find(statuses_.begin(), statuses_.end(), text) == statuses_.end())
                    output_.event(Json{{"type", "status"}, {"text", text}});
            statuses_ = model_.statuses();
        } else if (what == Change::local) {
            const std::string& line = model_.local_line();
            // "Unpacking file '…': Failed", "Downloading file '…': Failed (why)".
            if (line.find("': Failed") != std::string::npos) local_failures_.push_back(line);
        }
    }

    // Errors and warnings are not questions: both count in errors_, which makes finish_job, launch
    // and preset_import end with EXIT_FAILED. Both are answered yes as an acknowledgement.
    Answer ask(const std::string& title, const std::string& message, Style style) override {
        if (style != Style::question) {
            ++errors_;
            output_.event(Json{{"type", "message"},
                               {"level", style == Style::error ? "error" : "warning"},
                               {"title", title},
                               {"text", message}});
            output_.error(title + ": " + message);
            return Answer::yes;
        }
        // While the model is closing, questions are cancelled without printing anything.
        if (model_.jobs().closing) return Answer::cancel;
        // A --yes or --no answer applies to every question of the run, and each one is echoed as a
        // note and an event.
        if (line_.answer) {
            const bool yes = *line_.answer;
            output_.event(
                Json{{"type", "question"}, {"title", title}, {"text", message}, {"answer", yes ? "yes" : "no"}});
            output_.note(title + ": " + message + " " + (yes ? "Yes" : "No"));
            return yes ? Answer::yes : Answer::no;
        }
        // A terminal prompt defaults to no: only a reply starting with y or Y counts as yes. "yes"
        // gives yes, while "n", a bare Enter or end of input gives no.
        if (::isatty(STDIN_FILENO)) {
            // The progress line is cleared first so the prompt does not overwrite it.
            output_.clear_progress();
            std::fprintf(stderr, "%s: %s [y/N] ", title.c_str(), message.c_str());
            std::fflush(stderr);
            const auto reply = read_reply();
            // Ctrl-C while the question waits stops the command.
            if (!reply) return Answer::cancel;
            const bool yes = !reply->empty() && ((*reply)[0] == 'y' || (*reply)[0] == 'Y');
            output_.event(
                Json{{"type", "question"}, {"title", title}, {"text", message}, {"answer", yes ? "yes" : "no"}});
            return yes ? Answer::yes : Answer::no;
        }
        // With no answer available, refused_ is set for good; pump and Session::run see it, stop
        // the jobs and end with EXIT_USAGE.
        refused_ = true;
        output_.event(Json{{"type", "question"}, {"title", title}, {"text", message}, {"answer", nullptr}});
        output_.error(title + ": " + message);
        output_.error("No answer: give --yes or --no, or run the command on a terminal.");
        return Answer::cancel;
    }

    bool refused() const { return refused_; }
    int errors() const { return errors_; }
    const std::set<std::string>& finished() const { return finished_; }
    const std::vector<std::string>& local_failures() const { return local_failures_; }

private:
    Launcher& model_;
    Output& output_;
    const CommandLine& line_;
    // The statuses seen at the last status change, compared against to find new ones.
    std::vector<std::string> statuses_;
    std::set<std::string> finished_;  // packages whose download reached its end
    // Local install lines reporting a failure, in arrival order; each one is printed and makes
    // finish_job fail.
    std::vector<std::string> local_failures_;
    bool refused_ = false;
    int errors_ = 0;
};

// Where a run of the command line keeps what its last install or update
// could not bring in, for retry-failed in a later run.
fs::path failures_path() {
    return CONFIG_DIR() / "failed-packages.json";
}

// An empty list deletes the file, so a fully successful batch leaves retry-failed with nothing to
// do. Otherwise the list is written atomically as an array of name and reason objects. A failed
// write is only printed and does not change the command's status.
void save_failures(const std::vector<PackageFailure>& failures) {
    std::error_code code;
    if (failures.empty()) {
        fs::remove(failures_path(), code);
        return;
    }
    Json list = Json::array();
    for (const auto& failure : failures) list.push_back(Json{{"name", failure.name}, {"reason", failure.reason}});
    try {
        write_text_file_atomic(failures_path(), dump_json(list));
    } catch (const std::exception& error) {
        print_error("Could not save the failed packages.", error);
    }
}

// A missing file gives an empty list. Entries without a string "name" are skipped, and a missing
// reason becomes an empty string. On a parse or type error the message is printed and any entries
// read before it are kept.
std::vector<PackageFailure> load_failures() {
    std::vector<PackageFailure> failures;
    std::error_code code;
    if (!fs::exists(failures_path(), code)) return failures;
    try {
        for (const Json& item : parse_json(read_text_file(failures_path()))) {
            if (item.is_object() && item.contains("name") && item["name"].is_string())
                failures.push_back({item["name"].get<std::string>(), item.value("reason", std::string())});
        }
    } catch (const std::exception& error) {
        print_error("Could not read '" + failures_path().string() + "'.", error);
    }
    return failures;
}

// Holds one command run. model_ and view_ exist only once run() starts. The command methods return
// an exit status, or -1 when a signal or a refused question stopped them; run_command_line maps -1
// back to EXIT_STOPPED or EXIT_USAGE.
class Session {
public:
    Session(const CommandLine& line, Output& output, std::string program)
        : line_(line), output_(output), program_(std::move(program)) {}

    int run(bool locked);

private:
    // Runs posted calls until done() holds; false when the command has to
    // stop first (a signal, a refused question).
    bool pump(const std::function<bool()>& done);
    // With fetch, the catalog is asked from the servers rather than only loaded; false only when
    // pumping was stopped.
    bool load_catalog(bool fetch);
    // Waits for one event refresh to complete; false only when pumping was stopped.
    bool refresh_events();
    // Waits for the package job that was just started, then says how it went.
    int finish_job(bool batch);
    // Prefixes the program name and emits the closing "end" event, so JSON readers always get a
    // final status.
    int usage(const std::string& message);
    // Like usage, but for a job that could not start; the message is printed as given.
    int failed(const std::string& message);
    bool ask(const std::string& title, const std::string& message);

    int status();
    int presets();
    int packages();
    int events();
    int refresh();
    int install();
    int update(bool clean, bool uninstall);
    int clean();
    int retry_failed();
    int add();
    int launch();
    int preset_export();
    int preset_import();
    void print_review(const ShareReview& review);

    const CommandLine& line_;
    Output& output_;
    std::string program_;
    // Created before the model so the model's posted calls land here; they only run inside pump,
    // on the main thread.
    std::shared_ptr<CommandQueue> queue_ = std::make_shared<CommandQueue>();
    std::shared_ptr<Launcher> model_;
    std::unique_ptr<CommandView> view_;
};

// Each turn first forwards buffered log text, then checks the stop conditions before done(), so a
// signal wins even when the work has just ended. Running at most one call with a 100 ms wait means
// done() is checked again at least that often, and tick_progress runs about once a second.
bool Session::pump(const std::function<bool()>& done) {
    auto ticked = std::chrono::steady_clock::now();
    for (;;) {
        LogFile::print_ctrl([&](const std::string& text) { output_.log(text); });
        if (stop_signal.load() != 0 || view_->refused()) return false;
        if (done()) return true;
        queue_->run_one(std::chrono::milliseconds(100));
        // The batch's speed and time left move on while no byte comes.
        if (std::chrono::steady_clock::now() - ticked >= std::chrono::seconds(1)) {
            model_->tick_progress();
            ticked = std::chrono::steady_clock::now();
        }
    }
}

bool Session::load_catalog(bool fetch) {
    // When refresh_packs starts nothing, there is nothing to wait for and the catalog counts as
    // loaded; otherwise the wait lasts until the catalog job flag clears.
    if (!model_->refresh_packs(fetch)) return true;
    return pump([&] { return !model_->jobs().catalog; });
}

bool Session::refresh_events() {
    // The counter is read before starting, so only a refresh that completes after this call ends
    // the wait.
    const auto before = model_->event_refreshes();
    if (!model_->refresh_events()) return true;
    return pump([&] { return model_->event_refreshes() > before; });
}

int Session::usage(const std::string& message) {
    output_.error(program_ + ": " + message);
    output_.event(Json{{"type", "end"}, {"status", EXIT_USAGE}, {"failed", Json::array()}});
    return EXIT_USAGE;
}

int Session::failed(const std::string& message) {
    output_.error(message);
    output_.event(Json{{"type", "end"}, {"status", EXIT_FAILED}, {"failed", Json::array()}});
    return EXIT_FAILED;
}

// A no and a cancel both give false; callers check view_->refused() to tell a refusal from a plain
// no.
bool Session::ask(const std::string& title, const std::string& message) {
    return view_->ask(title, message, LauncherView::Style::question) == LauncherView::Answer::yes;
}

// Waits until no package job and no worker remain. A batch then replaces the failures file, which
// also clears it after a full success. The status becomes EXIT_FAILED on package failures, on
// local failure lines, or on any error or warning message.
int Session::finish_job(bool batch) {
    if (!pump([&] { return model_->jobs().package == PackageJob::none && !model_->worker(); })) return -1;
    const auto failures = model_->failed_packages();
    if (batch) save_failures(failures);
    Json names = Json::array();
    for (const std::string& name : view_->finished()) {
        // A package can reach 100% of its download and still fail later, so it is left out of the
        // "done" events.
        const bool bad = std::any_of(failures.begin(), failures.end(), [&](const auto& f) { return f.name == name; });
        if (!bad) output_.event(Json{{"type", "package"}, {"name", name}, {"result", "done"}});
    }
    for (const auto& failure : failures) {
        output_.event(
            Json{{"type", "package"}, {"name", failure.name}, {"result", "failed"}, {"reason", failure.reason}});
        names.push_back(failure.name);
    }
    int code = EXIT_DONE;
    if (!failures.empty()) {
        const std::size_t count = failures.size();
        output_.error(std::to_string(count) + (count == 1 ? " package" : " packages") + " could not be installed:");
        for (const auto& failure : failures) output_.error("  " + failure.name + ": " + failure.reason);
        if (batch) output_.error("Run '" + program_ + " retry-failed' to try them again.");
        code = EXIT_FAILED;
    }
    for (const std::string& line : view_->local_failures()) output_.error(line);
    if (!view_->local_failures().empty() || view_->errors() > 0) code = EXIT_FAILED;
    // The summary line is shown only on success and when no game is running, so a launch that
    // starts the game does not print it.
    if (code == EXIT_DONE && !model_->jobs().game) output_.note(model_->packs_line());
    output_.event(Json{{"type", "end"}, {"status", code}, {"failed", names}});
    return code;
}

int Session::run(bool locked) {
    // The model gets the command queue, so everything it posts runs on this thread while a command
    // pumps.
    model_ = Launcher::create(queue_);
    view_ = std::make_unique<CommandView>(*model_, output_, line_);
    model_->add_view(view_.get());
    // Download links kept for the next start wait for a window: a command
    // neither installs nor drops them.
    const std::vector<PendingLink> kept(model_->queued_downloads().begin(), model_->queued_downloads().end());
    // The queue is emptied so no command acts on the links; they are appended back to the pending
    // file after the command ends.
    model_->clear_downloads();

    int code = EXIT_DONE;
    // Each command returns its status, or -1 when pumping stopped.
    switch (line_.command) {
        case Command::status:
            code = status();
            break;
        case Command::presets:
            code = presets();
            break;
        case Command::packages:
            code = packages();
            break;
        case Command::events:
            code = events();
            break;
        case Command::refresh:
            code = refresh();
            break;
        case Command::install:
            code = install();
            break;
        case Command::update:
            code = update(false, false);
            break;
        case Command::repair:
            code = update(true, false);
            break;
        case Command::uninstall:
            code = update(false, true);
            break;
        case Command::clean:
            code = clean();
            break;
        case Command::retry_failed:
            code = retry_failed();
            break;
        case Command::add:
            code = add();
            break;
        case Command::launch:
            code = launch();
            break;
        case Command::preset_export:
            code = preset_export();
            break;
        case Command::preset_import:
            code = preset_import();
            break;
    }
    // A signal or refusal overrides whatever the command returned. For a signal the status is
    // EXIT_STOPPED; for an unanswered question it is EXIT_USAGE. Jobs are closed without asking
    // any further question.
    const bool stopped = stop_signal.load() != 0;
    if (stopped || view_->refused()) {
        // As a window closed by a signal: no question, the jobs stop.
        model_->request_close(false, true);
        code = stopped ? EXIT_STOPPED : EXIT_USAGE;
        output_.event(Json{{"type", "end"}, {"status", code}, {"failed", Json::array()}});
        if (stopped) output_.error("Stopped.");
    }
    // The model's finish is given a ten-second limit; the log is forwarded again afterwards so
    // what it wrote while finishing is shown too.
    model_->finish(std::chrono::seconds(10));
    LogFile::print_ctrl([&](const std::string& text) { output_.log(text); });
    model_->remove_view(view_.get());
    if (!kept.empty()) {
        try {
            append_pending_links(kept);
        } catch (const std::exception& error) {
            output_.error(std::string("Could not keep the download links for the next start: ") + error.what());
        }
    }
    // A command refused for its usage or an unanswered question changed
    // nothing, not even the configuration.
    if (locked && code != EXIT_USAGE) save_config();
    output_.clear_progress();
    return code;
}

// --- Listings ------------------------------------------------------------------

int Session::status() {
    // Listings work from the catalog as already loaded, without fetching from the servers.
    if (!load_catalog(false)) return -1;
    const Listing listing = status_listing(*model_);
    output_.listing(listing.document, listing.text);
    return EXIT_DONE;
}

int Session::presets() {
    if (!load_catalog(false)) return -1;
    const Listing listing = presets_listing(*model_);
    output_.listing(listing.document, listing.text);
    return EXIT_DONE;
}

int Session::packages() {
    if (!load_catalog(false)) return -1;
    // An empty --preset passes a null preset, so the listing is not limited to one preset.
    std::shared_ptr<const Recipe> preset;
    if (!line_.preset.empty()) {
        preset = model_->preset(line_.preset);
        if (!preset) return usage("no preset '" + line_.preset + "'; 'presets' lists them");
    }
    const Listing listing = packages_listing(*model_, preset);
    output_.listing(listing.document, listing.text);
    return EXIT_DONE;
}

int Session::events() {
    // The listing is printed even when offline, but the status is then EXIT_FAILED.
    if (!load_catalog(false) || !refresh_events()) return -1;
    const Listing listing = events_listing(*model_);
    output_.listing(listing.document, listing.text);
    if (!online(*model_)) output_.error(OFFLINE);
    return online(*model_) ? EXIT_DONE : EXIT_FAILED;
}

int Session::refresh() {
    if (!load_catalog(true) || !refresh_events()) return -1;
    // Unlike the listings, refresh fetches the catalog, and its listing carries the online flag,
    // the package summary and the events line.
    const bool reached = online(*model_);
    output_.listing(Json{{"online", reached},
                         {"packages", summary_json(model_->summary())},
                         {"events", {{"line", model_->events_line()}}}},
                    model_->packs_line() + "\n" + model_->events_line() + "\n");
    if (!reached) output_.error(OFFLINE);
    return reached ? EXIT_DONE : EXIT_FAILED;
}

// --- Package jobs ------------------------------------------------------------------

int Session::install() {
    std::error_code code;
    // The folder checks come before any network work, so a bad --dir fails at once; --dir is
    // accepted only when the game is not installed yet.
    if (!line_.dir.empty() && !fs::is_directory(line_.dir, code)) return usage("'" + line_.dir + "' is not a folder");
    if (!line_.dir.empty() && game_installed())
        return usage("ZUNO is installed already; --dir chooses the folder of a first install");
    if (!load_catalog(true)) return -1;
    if (!game_installed()) {
        if (!line_.dir.empty()) {
            model_->set_install_type("custom");
            model_->set_install_folder(line_.dir);
        }
        // Without --preset, the model's current install preset is used; it must be one of the
        // offered slugs.
        const std::string slug = line_.preset.empty() ? model_->install_preset() : line_.preset;
        const auto offered = model_->install_presets();
        std::string names;
        bool known = false;
        // Collects the offered slugs for the error message: with "base" and "full" offered and "x"
        // asked, the message ends "choose one of: base, full".
        for (const auto& [each, title] : offered) {
            known = known || each == slug;
            names += (names.empty() ? "" : ", ") + each;
        }
        if (!known) return usage("no preset '" + slug + "' to install; choose one of: " + names);
        model_->set_install_preset(slug);
        // A server has no desktop to put a shortcut on.
        model_->set_shortcut(false);
        if (!model_->install_game(slug)) return failed("The installation could not start; see the log.");
        return finish_job(true);
    }
    // When the game is already installed, install brings in the chosen preset's packages through
    // an update limited to that preset.
    const std::string slug = line_.preset.empty() ? model_->launch_preset() : line_.preset;
    const auto preset = model_->preset(slug);
    if (!preset) return usage("no preset '" + slug + "'; 'presets' lists them");
    if (!model_->update_game(false, false, {*preset})) return failed("The installation could not start; see the log.");
    return finish_job(true);
}

int Session::update(bool clean, bool uninstall) {
    if (!game_installed()) return usage("ZUNO is not installed; '" + program_ + " install' installs it");
    // Uninstall works from the loaded catalog; update and repair fetch it first.
    if (!load_catalog(!uninstall)) return -1;
    // A plain no returns 0 and starts nothing, while a refusal returns -1 so run reports
    // EXIT_USAGE.
    if (clean && !ask("Repair Game", "This will reinstall all packages.\nContinue?")) return view_->refused() ? -1 : 0;
    if (uninstall && !ask("Uninstall Game", "This will remove all packages.\nContinue?"))
        return view_->refused() ? -1 : 0;
    if (!model_->update_game(clean, uninstall)) return failed("The job could not start; see the log.");
    // An uninstall is not a batch, so it leaves the failures file of the last install or update
    // untouched.
    return finish_job(!uninstall);
}

int Session::clean() {
    if (!load_catalog(false)) return -1;
    // Each flag given on the command line skips the questions entirely.
    bool packs = line_.packs;
    bool downloads = line_.downloads;
    bool logs = line_.logs;
    if (!packs && !downloads && !logs) {
        // All three are asked, as in the window.
        packs = ask("Clean Up", "Clear unused packages?");
        // After a refusal the remaining questions are skipped: on a pipe without --yes or --no,
        // the first question refuses and the command returns -1.
        downloads = !view_->refused() && ask("Clean Up", "Clear downloaded files?");
        logs = !view_->refused() && ask("Clean Up", "Clear log files?");
        if (view_->refused()) return -1;
    }
    // Reached when every question was answered no.
    if (!packs && !downloads && !logs) {
        output_.note("Nothing to clean.");
        return EXIT_DONE;
    }
    if (!model_->cleanup_game(packs, downloads, logs)) return failed("The clean-up could not start; see the log.");
    return finish_job(false);
}

int Session::retry_failed() {
    if (!game_installed()) return usage("ZUNO is not installed; '" + program_ + " install' installs it");
    // The file is read before the catalog is fetched, so with nothing to retry the command needs
    // no network and emits its own end event.
    auto failures = load_failures();
    if (failures.empty()) {
        output_.note("No package failed in the last install or update.");
        output_.event(Json{{"type", "end"}, {"status", EXIT_DONE}, {"failed", Json::array()}});
        return EXIT_DONE;
    }
    if (!load_catalog(true)) return -1;
    // The saved failures go back to the model; finish_job(true) then rewrites the file with
    // whatever still fails.
    model_->restore_failed(std::move(failures));
    if (!model_->retry_failed()) return failed("The retry could not start; see the log.");
    return finish_job(true);
}

int Session::add() {
    if (!load_catalog(false)) return -1;
    const std::string& target = line_.target;
    // Three kinds of target are handled: the application's own links, which may carry several
    // downloads; plain http or https URLs; and local files. A target containing "://" was left as
    // typed by run_command_line, while anything else arrives as an absolute path.
    if (target.rfind(std::string(APP_URI), 0) == 0) {
        const auto links = download_links_of({program_, target});
        if (links.empty()) return usage("'" + target + "' is not a download link");
        for (const auto& [name, url] : links) model_->queue_download(name, url);
        if (!model_->take_downloads()) return failed("The download could not start; see the log.");
        return finish_job(false);
    }
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
        std::string path = target.substr(0, target.find_first_of("?#"));
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (name.empty()) return usage("'" + target + "' names no file to download");
        model_->queue_download(name, target);
        if (!model_->take_downloads()) return failed("The download could not start; see the log.");
        return finish_job(false);
    }
    std::error_code code;
    if (!fs::is_regular_file(target, code)) return usage("'" + target + "' is not a file");
    // The single local file is passed as the only entry of the map, with an empty value.
    OrderedMap<std::string> files;
    files.append(target, "");
    if (!model_->install_local(files)) return failed("The installation could not start; see the log.");
    return finish_job(false);
}

// Fetches the catalog, starts the game or joins an event, installs any packages the preset lacks,
// then waits until the game ends. Without --wait it detaches first, so the caller returns as soon
// as the game runs.
int Session::launch() {
    if (!game_installed()) return usage("ZUNO is not installed; '" + program_ + " install' installs it");
    // Whether packages need installing is judged on the current catalog.
    if (!load_catalog(true)) return -1;
    const std::string slug = line_.preset.empty() ? model_->launch_preset() : line_.preset;
    const auto preset = model_->preset(slug);
    if (!preset) return usage("no preset '" + slug + "'; 'presets' lists them");
    if (!line_.join.empty())
        model_->join_event(slug, line_.join);
    else
        model_->launch_game(preset, line_.game_args);
    // Starting can ask questions; a refusal stops here before any job is awaited.
    if (view_->refused()) return -1;
    if (model_->jobs().package != PackageJob::none) {
        // Its packages come first; the game starts once they are in.
        if (const int code = finish_job(true); code != EXIT_DONE) return code;
    }
    // Neither a launch nor a join produced a running game, so the command fails instead of
    // waiting.
    if (!model_->jobs().game) {
        if (!line_.join.empty()) return usage("could not join '" + line_.join + "'; see the log");
        return failed("The game was not started.");
    }
    output_.note("ZUNO is running.");
    // Without --wait the caller goes on now; this process stays in the
    // background, reading the game's output and holding the packages,
    // until the game ends.
    if (!line_.wait) detach(output_);
    // Returns -1 on a signal, and run then closes the jobs; otherwise the status reflects any
    // error or warning reported while the game ran.
    if (!pump([&] { return !model_->jobs().game; })) return -1;
    const int code = view_->errors() ? EXIT_FAILED : EXIT_DONE;
    // The end event of a launch carries no list of failed packages.
    output_.event(Json{{"type", "end"}, {"status", code}});
    return code;
}

// --- Shared presets ------------------------------------------------------------------

int Session::preset_export() {
    if (!load_catalog(false)) return -1;
    const std::string& slug = line_.target;
    // Only presets marked local can be shared.
    if (!model_->preset(slug) || !model_->preset(slug)->local)
        return usage("no preset '" + slug + "' to share; 'presets' lists them");
    const auto share = model_->export_share(slug);
    if (const auto* error = std::get_if<ShareError>(&share)) return failed(error->message);
    // line_.output was made absolute by run_command_line and defaults to the slug plus
    // SHARE_EXTENSION.
    if (const auto error = model_->export_share_file(slug, line_.output)) return failed(error->message);
    const std::string link = share_link(std::get<PresetShare>(share));
    // The listing carries the written file, the share link and the share file's own content parsed
    // back into JSON.
    output_.listing(Json{{"file", line_.output},
                         {"link", link},
                         {"share", parse_json(share_file_text(std::get<PresetShare>(share)))}},
                    "Wrote " + line_.output + "\n" + link + "\n");
    return EXIT_DONE;
}

// The share event is always emitted; the text form is skipped in JSON mode. The text always holds
// at least its header line, so dropping its final line feed is always possible.
void Session::print_review(const ShareReview& review) {
    Json rows = Json::array();
    std::string text = "Preset '" + display_text(review.share.name) + "':\n";
    for (const ShareRow& row : review.rows) {
        rows.push_back(Json{{"name", row.pinned.name},
                            {"version", row.pinned.version},
                            {"sha256", row.pinned.sha256},
                            {"repository", row.pinned.repository},
                            {"kind", share_kind_word(row.kind)},
                            {"available", row.available},
                            {"installed", row.installed}});
        text += "  " + share_row_text(row) + "\n";
    }
    output_.event(Json{{"type", "share"}, {"name", review.share.name}, {"packages", rows}});
    if (output_.mode() != Output::Mode::json) output_.note(text.substr(0, text.size() - 1));
}

// Reads the share, shows the review, offers to add any community repositories the launcher lacks,
// imports, waits for its jobs, then reports the shared packages that were left out.
int Session::preset_import() {
    // Judged against the catalog as the servers have it now.
    if (!load_catalog(true)) return -1;
    const auto read = model_->read_share(line_.target);
    // A share that cannot be read counts as a usage error, not a failed job.
    if (const auto* error = std::get_if<ShareError>(&read)) return usage(error->message);
    ShareReview review = std::get<ShareReview>(read);
    print_review(review);
    if (const auto repositories = new_repositories(review.rows); !repositories.empty()) {
        std::string list;
        for (const std::string& url : repositories) list += "\n  " + url;
        if (ask("Import Preset",
                "The share uses community repositories this launcher does not use yet:" + list + "\nAdd them?")) {
            // The catalog job is awaited only when adding the repositories returned true. Either
            // way the share is reviewed again, against the catalog as it now stands.
            if (model_->add_share_repositories(repositories) && !pump([&] { return !model_->jobs().catalog; }))
                return -1;
            review = model_->review_share(review.share);
            print_review(review);
        } else if (view_->refused()) {
            return -1;
        }
    }
    // import_share can itself ask questions, so a refusal is checked before the failure is
    // reported.
    if (!model_->import_share(review.share, line_.install_available)) {
        if (view_->refused()) return -1;
        return failed("The shared preset was not imported; see the log.");
    }
    if (!pump([&] { return model_->jobs().package == PackageJob::none && !model_->worker(); })) return -1;
    Json names = Json::array();
    const auto& left_out = model_->share_left_out();
    for (const auto& failure : left_out) {
        output_.event(
            Json{{"type", "package"}, {"name", failure.name}, {"result", "left-out"}, {"reason", failure.reason}});
        names.push_back(failure.name);
    }
    // Any error or warning shown during the import fails the command, even when no package was
    // left out.
    int code = view_->errors() > 0 ? EXIT_FAILED : EXIT_DONE;
    if (!left_out.empty()) {
        const std::size_t count = left_out.size();
        output_.error(std::to_string(count) + (count == 1 ? " shared package was" : " shared packages were") +
                      " not installed:");
        for (const auto& failure : left_out) output_.error("  " + failure.name + ": " + failure.reason);
        // The hint appears only when --install-available was not given.
        if (!line_.install_available)
            output_.error("'--install-available' installs the catalog's version of the packages that differ.");
        code = EXIT_FAILED;
    }
    if (code == EXIT_DONE) output_.note("Preset '" + slugify(review.share.name) + "' is installed as shared.");
    output_.event(Json{{"type", "end"}, {"status", code}, {"failed", names}});
    return code;
}

}  // namespace

// Parses, prepares paths, optionally forks, sets up output and locks, runs the Session, and
// returns its status. A usage error returns before any lock, log file or thread exists.
int run_command_line(const std::vector<std::string>& args) {
    const std::string program = program_name(args);
    const auto parsed = parse_command_line(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error->message.c_str(), program.c_str());
        return EXIT_USAGE;
    }
    CommandLine line = std::get<CommandLine>(parsed);
    // Start-up makes the application folder current: the folders and files
    // named on the command line are taken from where it was typed.
    if (!line.dir.empty()) line.dir = absolute_path(line.dir);
    // Targets containing "://" are URLs or application links and stay as typed; anything else is a
    // local path.
    if (line.command == Command::add && line.target.find("://") == std::string::npos)
        line.target = absolute_path(line.target);
    // A share link stays as typed; a share file path is made absolute.
    if (line.command == Command::preset_import && !is_share_link(line.target)) line.target = absolute_path(line.target);
    // The default output, the slug plus SHARE_EXTENSION, is placed in the folder the command was
    // typed in.
    if (line.command == Command::preset_export)
        line.output = absolute_path(line.output.empty() ? line.target + std::string(SHARE_EXTENSION) : line.output);

    // The parent blocks in wait_for_detached_child and never returns; the child runs the command
    // and keeps the write end in detach_fd. O_CLOEXEC keeps the pipe out of any program this
    // process executes. Flushing before fork stops buffered output from being written twice. If
    // pipe2 or fork fails, the command simply runs attached with nobody waiting.
    if (line.command == Command::launch && !line.wait) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child > 0) {
                ::close(ends[1]);
                wait_for_detached_child(ends[0], child);
            }
            ::close(ends[0]);
            if (child == 0)
                detach_fd = ends[1];
            else
                ::close(ends[1]);
        }
    }

    // The signals wait for the signal thread, in every thread started later.
    const sigset_t signals = termination_signals();
    // Blocked in this thread, and therefore in every thread started later, so the signals are
    // received only by sigwait in the signal thread.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Results go to the standard output this process was given; the log,
    // which writes to standard output as well, is shown from its buffer
    // instead, so that --json and --quiet keep it out.
    const char* term = std::getenv("TERM");
    // Decided on the original standard output, before it is redirected.
    const bool terminal = ::isatty(STDOUT_FILENO) != 0 && !(term && std::string(term) == "dumb");
    // Results keep a duplicate of the original standard output; descriptor 1 is then pointed at
    // /dev/null, so the log's own writes to it go nowhere and reach the user only through
    // print_ctrl. If dup fails, results go to stdout and nothing is redirected.
    const int out_fd = ::dup(STDOUT_FILENO);
    std::FILE* out = out_fd >= 0 ? ::fdopen(out_fd, "w") : stdout;
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0 && out != stdout) {
        // Text still buffered for stdout is flushed to the real output before descriptor 1 is
        // replaced.
        std::fflush(stdout);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    // --json outranks --quiet, which outranks the terminal check.
    Output::Mode mode = line.json    ? Output::Mode::json
                        : line.quiet ? Output::Mode::quiet
                        : terminal   ? Output::Mode::terminal
                                     : Output::Mode::plain;
    // Colour on the results needs both a terminal that is not "dumb" and colours() on the
    // duplicated descriptor; stderr is judged on its own.
    Output output(out, stderr, mode, terminal && colours(out_fd), colours(STDERR_FILENO));
    // A listing is the whole output; a job shows what it does.
    output.show_log(changes_packages(line.command));

    // A command that changes anything holds the lock that keeps one window,
    // and a second one that tells a window from a command.
    const std::string instance = make_instance_name(user_name());
    InstanceLock lock;
    InstanceLock command_lock;
    // Listings take no lock, so they can run beside an open window.
    const bool locking = changes_packages(line.command);
    if (locking) {
        // The first instance also takes the command lock, so that a later attempt can tell a
        // running command from an open window.
        switch (lock.acquire(instance)) {
            case InstanceRole::first:
                command_lock.acquire(command_lock_name(instance));
                break;
            case InstanceRole::another_running: {
                // With the command lock held, the holder is another command; otherwise it is the
                // window.
                const bool command = instance_lock_held(command_lock_name(instance));
                output.error(command ? "Another " + program +
                                           " command is changing the packages; nothing was done. Try again once it "
                                           "has ended."
                                     : "The " + std::string(APP_TITLE) +
                                           " window is open and holds the packages; nothing was done. Close it, or "
                                           "use the window.");
                output.event(Json{{"type", "end"},
                                  {"status", EXIT_HELD},
                                  {"held_by", command ? "command" : "window"},
                                  {"failed", Json::array()}});
                // Flushed by hand because this early return skips the flush after the session.
                std::fflush(out);
                // The parent of a detached launch then ends with EXIT_HELD too.
                tell_caller(EXIT_HELD);
                return EXIT_HELD;
            }
            // The lock file could not be created, so the command refuses to run.
            case InstanceRole::unknown:
                output.error(std::string(APP_TITLE) +
                             " cannot tell whether it is already running: it could not create its lock file.\n" +
                             lock.error());
                tell_caller(EXIT_FAILED);
                return EXIT_FAILED;
        }
    }

    // Waits for any of the blocked signals, retrying when sigwait fails. The first signal number
    // is stored for pump and read_reply to see, and the thread then ends.
    std::thread([signals] {
        int number = 0;
        while (sigwait(&signals, &number) != 0) {
        }
        stop_signal.store(number);
    }).detach();

    // A listing beside a window creates folders but cleans nothing up.
    std::error_code code;
    // Folder creation errors are ignored here.
    for (const char* folder : {"logs", "recipes", "repos"}) fs::create_directories(CONFIG_DIR() / folder, code);
    log_file = std::make_unique<LogFile>();
    prepare_config();
    // Recovering and preparing package folders happens only under the lock, since it changes them.
    if (locking) {
        recover_package_folders();
        prepare_folders();
    }
    prepare_recipes();
    print_log(std::string(APP_TITLE) + " was run with the command: " + quoted_list(args));

    Session session(line, output, program);
    // locking is passed as "locked", so only commands that hold the lock save the configuration.
    int status = session.run(locking);
    std::fflush(out);
    // -1 means pumping stopped: a stop signal gives EXIT_STOPPED, and a refused question gives
    // EXIT_USAGE.
    if (status < 0) status = stop_signal.load() != 0 ? EXIT_STOPPED : EXIT_USAGE;
    // The caller may run the next command at once: the packages are free.
    command_lock.release();
    lock.release();
    // For a launch that already detached, the byte was sent at detach and this does nothing; a
    // launch that failed earlier sends its status here.
    tell_caller(status);
    return status;
}

// Returns nothing when a display exists or a running launcher holds the instance lock. Otherwise
// it prints why no window can open, keeps any download links from the arguments for the next start
// with a window, and returns EXIT_FAILED.
std::optional<int> refuse_window_without_display(const std::vector<std::string>& args) {
    if (!no_display()) return std::nullopt;
    // A running launcher takes the command line without any display.
    if (instance_lock_held(make_instance_name(user_name()))) return std::nullopt;
    const std::string program = program_name(args);
    std::fprintf(stderr,
                 "%s cannot open its window: there is no display. '%s --help' lists the commands that work "
                 "without one.\n",
                 std::string(APP_TITLE).c_str(), program.c_str());
    // The links come from the whole argument list, args[0] included.
    const auto links = download_links_of(args);
    if (!links.empty()) {
        try {
            // One failure to append keeps none of the links, and the loop that names them is
            // skipped.
            append_pending_links(links);
            for (const auto& [name, url] : links)
                std::fprintf(stderr, "The download '%s' is kept for the next start with a window.\n", url.c_str());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Could not keep the download for the next start.\n  %s\n", error.what());
        }
    }
    return EXIT_FAILED;
}

}  // namespace zuno
