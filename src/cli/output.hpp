// What a command prints: the log lines, a progress line redrawn in place on
// a terminal, JSON for tools, and errors on standard error. Main thread.
#pragma once

#include "core/json_io.hpp"
#include "model/launcher.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace zuno {

// "Installing game... zuno_linux [#######.............]  35%  12 MB of 34 MB,
// 4.2 MB/s, 5 s left", cut to width characters.
std::string progress_line(const TaskProgress& progress, std::size_t width);

// A progress value as one JSON object.
Json progress_json(const TaskProgress& progress);

class Output {
public:
    enum class Mode {
        terminal,  // log lines and a progress line redrawn in place
        plain,     // log lines only
        json,      // one document for a listing, one object a line for a job
        quiet,     // errors only
    };
    // out: where results go; err: standard error. colour: for err, and for
    // out on a terminal.
    Output(std::FILE* out, std::FILE* err, Mode mode, bool out_colour, bool err_colour);
    Mode mode() const { return mode_; }
    // Whether logged text shows (terminal and plain modes only).
    void show_log(bool shown) { log_shown_ = shown; }

    // Logged text (whole lines), shown in the terminal and plain modes.
    void log(const std::string& text);
    // The job's progress; nothing hides it.
    void progress(const std::optional<TaskProgress>& value);
    // One JSON object on a line of its own (json mode only).
    void event(const Json& object);
    // A listing: the document in json mode, else the text (not when quiet).
    void listing(const Json& document, const std::string& text);
    // A line for people (terminal and plain modes).
    void note(const std::string& line);
    // A line on standard error, in every mode.
    void error(const std::string& line);
    // Prints nothing more, anywhere: the caller has gone on.
    void detach();
    // Takes the progress line off the terminal before something else is
    // written there (a question).
    void clear_progress();

private:
    void draw();

    std::FILE* out_;
    std::FILE* err_;
    Mode mode_;
    bool out_colour_;
    bool err_colour_;
    std::optional<TaskProgress> shown_;
    bool drawn_ = false;
    bool log_shown_ = true;
    std::chrono::steady_clock::time_point last_draw_{};
};

// The width of the terminal behind fd, or 80.
std::size_t terminal_width(int fd);

}  // namespace zuno
