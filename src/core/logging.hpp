// The process-wide log: a file per start, a console buffer and standard output.
#pragma once

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zuno {

class LogFile {
public:
    // Names the file after the local time and writes the header lines
    // (start-up, UI thread).
    LogFile();

    std::string filename;
    std::filesystem::path path;

    // One line of values joined by blanks. Any thread.
    static void print_line(std::string_view line);
    // The report of the exception being handled (call inside a catch block).
    // Any thread.
    static void print_trace();
    // Empties the console buffer into write_text, in the order the text was
    // logged; does nothing when the buffer is empty. The log lock is not held
    // while write_text runs, so it may log and loggers never wait for it.
    // UI thread (the Console tab's timer) and tests.
    static void print_ctrl(const std::function<void(const std::string&)>& write_text);
    // A copy of the texts in the console buffer, oldest first.
    static std::vector<std::string> buffered();

    // The whole file, or empty text on failure.
    std::string load();
    // Replaces the file's content.
    void save(std::string_view text);
    // Empties the log folder except for this log, which keeps everything
    // logged before and during the clean-up. Any thread.
    void clear_old_logs();

    // The console buffer keeps at most this many bytes (16 MiB unless set):
    // when nobody drains it (no window, a test process), the oldest text
    // goes. Returns the previous limit.
    static std::size_t set_buffer_limit(std::size_t bytes);

private:
    // write_out, then write_file. Callers hold the log lock.
    void write(std::string_view text);
    // Appends to the file, opening and closing it for every write. Callers
    // hold the log lock.
    void write_file(std::string_view text);
    // Appends to the console buffer and writes to standard output. Callers
    // hold the log lock.
    static void write_out(std::string_view text);
    // Writes to the log, or to standard output while there is none. Callers
    // hold the log lock.
    static void emit(const std::string& text);

    // Not re-entrant: nothing that runs under it logs.
    static std::mutex lock;
    static std::deque<std::string> buffer;
    static std::size_t buffer_bytes;
    static std::size_t dropped_lines;
    static std::size_t buffer_limit;
    // Held by whoever drains the buffer, so two drains keep their order.
    static std::mutex drain_lock;
};

// Holds the lines logged on this thread while it lives, so that work done
// ahead of its turn logs in its turn: take() hands them over, release()
// logs them now, and the destructor logs what is left.
class LogHold {
public:
    LogHold();
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;
    std::vector<std::string> take();
    void release();
    // release() of the hold this thread logs into now, if any.
    static void release_current();

private:
    friend class LogFile;
    LogHold* outer_;
    std::vector<std::string> lines_;
};

// The one log of the process; empty until start-up creates it.
extern std::unique_ptr<LogFile> log_file;

// The text form of one logged value.
inline std::string to_log_text(std::string_view value) {
    return std::string(value);
}
inline std::string to_log_text(const std::string& value) {
    return value;
}
inline std::string to_log_text(const char* value) {
    return value ? value : "";
}
inline std::string to_log_text(const std::filesystem::path& value) {
    return value.string();
}
inline std::string to_log_text(bool value) {
    return value ? "true" : "false";
}
template <class T>
std::string to_log_text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Logs the values as one line, separated by one blank.
template <class... T>
void print_log(const T&... values) {
    std::string line;
    bool first = true;
    ((line += first ? "" : " ", line += to_log_text(values), first = false), ...);
    LogFile::print_line(line);
}

// A failure: the message, a line break, two spaces and the error's text.
void print_error(std::string_view message, std::string_view error);
// The underlying error text of the last print_error on the calling thread,
// for a summary line that says why; empty when there was none.
std::string last_error_text();
// Forgets it, before an operation that may fail without logging one, so an
// older failure is not taken for its reason.
void forget_last_error();
// print_error with the text of the exception being handled.
void print_error(std::string_view message, const std::exception& error);

inline void print_trace() {
    LogFile::print_trace();
}

// "kind: text" and the stack where the exception arose, over several lines.
std::string format_exception(std::exception_ptr error);
// Demangled name of the exception's type.
std::string exception_kind(std::exception_ptr error);

}  // namespace zuno
