/*
 * Routes each kind of output by mode. In terminal mode the progress line occupies the last line of
 * out: shown_ holds the latest value and drawn_ whether it is on screen. Every other write to out
 * first erases the line with a carriage return and erase-to-end, then redraws it if a value is
 * held. JSON mode writes progress as one object per line instead, and quiet mode writes only
 * errors.
 */
#include "cli/output.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>

namespace zuno {

namespace {

// BAR is the bar's width in characters; REDRAW is the shortest gap between two redraws.
constexpr std::size_t BAR = 20;
constexpr auto REDRAW = std::chrono::milliseconds(100);

}  // namespace

// The percent is clamped to 0..100 and filled = 20 * percent / 100, so 35% gives 7 '#' and 13 '.'.
// The number is right-aligned in four columns (" 35%", "100%"). The cut counts bytes, not
// characters.
std::string progress_line(const TaskProgress& progress, std::size_t width) {
    const int percent = std::clamp(progress.percent, 0, 100);
    const std::size_t filled = BAR * static_cast<std::size_t>(percent) / 100;
    std::string line = progress.stage;
    if (!progress.item.empty()) line += (line.empty() ? "" : " ") + progress.item;
    line += " [" + std::string(filled, '#') + std::string(BAR - filled, '.') + "] ";
    const std::string number = std::to_string(percent) + "%";
    line += std::string(4 - std::min<std::size_t>(4, number.size()), ' ') + number;
    if (const std::string batch = batch_line(progress); !batch.empty()) line += "  " + batch;
    if (line.size() > width) line.resize(width);
    return line;
}

// Unlike the text line, the JSON gives the percent unclamped.
Json progress_json(const TaskProgress& progress) {
    return Json{{"type", "progress"},
                {"stage", progress.stage},
                {"package", progress.item},
                {"percent", progress.percent},
                {"bytes_done", progress.bytes_done},
                {"bytes_total", progress.bytes_expected},
                {"batch_done", progress.batch_done},
                {"batch_total", progress.batch_total},
                {"speed", progress.speed},
                {"seconds_left", progress.seconds_left}};
}

// The ioctl fails when fd is not a terminal, such as a pipe or file, or it may report zero
// columns; either case gives 80.
std::size_t terminal_width(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

Output::Output(std::FILE* out, std::FILE* err, Mode mode, bool out_colour, bool err_colour)
    : out_(out), err_(err), mode_(mode), out_colour_(out_colour), err_colour_(err_colour) {}

// Skipped after show_log(false) and in json or quiet modes. A missing final newline is added so
// the progress line redraws on a line of its own.
void Output::log(const std::string& text) {
    if (!log_shown_ || (mode_ != Mode::terminal && mode_ != Mode::plain)) return;
    clear_progress();
    std::fputs(text.c_str(), out_);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', out_);
    if (shown_) draw();
    std::fflush(out_);
}

// In json mode a null value, meaning the progress ended, writes nothing; plain and quiet modes
// ignore progress.
void Output::progress(const std::optional<TaskProgress>& value) {
    if (mode_ == Mode::json) {
        if (value) event(progress_json(*value));
        return;
    }
    if (mode_ != Mode::terminal) return;
    const bool was_shown = shown_.has_value();
    shown_ = value;
    if (!value) {
        clear_progress();
        return;
    }
    // At most ten redraws a second; a new package or its end always shows.
    const auto now = std::chrono::steady_clock::now();
    // The redraw is skipped within 100 ms of the last one, unless this is the first value after
    // none or the percent has reached 100.
    if (was_shown && now - last_draw_ < REDRAW && value->percent < 100) return;
    draw();
}

void Output::draw() {
    if (!shown_) return;
    // One column short of the width, so the line never fills the last column, where a terminal may
    // wrap it. The width is at least 1, so this does not underflow.
    const std::string line = progress_line(*shown_, terminal_width(::fileno(out_)) - 1);
    std::fputs("\r\x1b[K", out_);
    if (out_colour_) {
        std::fputs(("\x1b[36m" + line + "\x1b[0m").c_str(), out_);
    } else {
        std::fputs(line.c_str(), out_);
    }
    std::fflush(out_);
    drawn_ = true;
    last_draw_ = std::chrono::steady_clock::now();
}

// Setting the mode to quiet turns later log, note, listing, progress and event calls into no-ops.
// The flushes come before dup2, so buffered text reaches the old destination. If /dev/null cannot
// be opened, the descriptors stay as they are.
void Output::detach() {
    clear_progress();
    shown_.reset();
    mode_ = Mode::quiet;
    std::fflush(out_);
    std::fflush(err_);
    // Whoever reads the output sees it end, and nothing here blocks on it.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        ::dup2(null, ::fileno(out_));
        ::dup2(null, ::fileno(err_));
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
}

// A no-op when nothing was drawn, so output that is not a terminal never receives these escape
// codes.
void Output::clear_progress() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", out_);
    std::fflush(out_);
    drawn_ = false;
}

void Output::event(const Json& object) {
    if (mode_ != Mode::json) return;
    std::fputs((object.dump() + "\n").c_str(), out_);
    std::fflush(out_);
}

// JSON mode writes the document indented by two spaces; terminal and plain modes write the text as
// given.
void Output::listing(const Json& document, const std::string& text) {
    if (mode_ == Mode::quiet) return;
    clear_progress();
    if (mode_ == Mode::json) {
        std::fputs((document.dump(2) + "\n").c_str(), out_);
    } else {
        std::fputs(text.c_str(), out_);
    }
    std::fflush(out_);
}

void Output::note(const std::string& line) {
    if (mode_ != Mode::terminal && mode_ != Mode::plain) return;
    clear_progress();
    if (out_colour_) {
        std::fputs(("\x1b[1m" + line + "\x1b[0m\n").c_str(), out_);
    } else {
        std::fputs((line + "\n").c_str(), out_);
    }
    if (shown_) draw();
    std::fflush(out_);
}

// Written in every mode. The progress line is cleared first because out and err may share one
// terminal, and it is redrawn only in terminal mode.
void Output::error(const std::string& line) {
    clear_progress();
    if (err_colour_) {
        std::fputs(("\x1b[31m" + line + "\x1b[0m\n").c_str(), err_);
    } else {
        std::fputs((line + "\n").c_str(), err_);
    }
    std::fflush(err_);
    if (shown_ && mode_ == Mode::terminal) draw();
}

}  // namespace zuno
