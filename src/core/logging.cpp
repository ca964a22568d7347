/*
 * Implements the process-wide log. Static members of LogFile hold a console buffer guarded by
 * lock. write_out puts text in that buffer, and outside Windows also on standard output; once
 * log_file exists, emit also appends the text to the file. print_line and print_trace build their
 * text before taking the lock. print_ctrl swaps the buffer out under lock, then hands its content
 * over while it holds only drain_lock. LogHold keeps a per-thread chain of holds that turn
 * print_line into a vector until release. print_error also keeps the error text per thread for
 * last_error_text.
 */
#include "core/logging.hpp"

#include "core/common.hpp"
#include "core/json_io.hpp"
#include "core/trace.hpp"

#include <cxxabi.h>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace zuno {

std::mutex LogFile::lock;
std::deque<std::string> LogFile::buffer;
std::size_t LogFile::buffer_bytes = 0;
std::size_t LogFile::dropped_lines = 0;
std::size_t LogFile::buffer_limit = 16 * 1024 * 1024;
std::mutex LogFile::drain_lock;
std::unique_ptr<LogFile> log_file;

namespace {

// The platform line break as a std::string, so that it joins with +.
const std::string NEWLINE(LINE_BREAK);

std::string local_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller's struct instead of a shared one. The format uses no colons, so
    // the stamp can appear in a file name.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

std::string error_text(const std::error_code& code) {
    return code.message();
}

// "message", a line break, two spaces and the error's text, as one line.
std::string failure_line(std::string_view message, const std::string& error) {
    return std::string(message) + NEWLINE + "  " + error + NEWLINE;
}

}  // namespace

void LogFile::emit(const std::string& text) {
    if (log_file) {
        log_file->write(text);
    } else {
        // Before the log exists, text goes only to standard output, not to the console buffer.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

LogFile::LogFile() {
    filename = "log_" + local_timestamp() + ".txt";
    path = CONFIG_DIR() / "logs" / filename;
    // write and write_out need their callers to hold the lock, so the constructor holds it for all
    // of its header writes.
    std::lock_guard guard(lock);
    write_out("Initializing log file: " + path.string() + NEWLINE);
    {
        // trunc empties any earlier file with the same name.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) out << "ZUNO Launcher Log File" << NEWLINE;
        if (!out) {
            std::error_code code(errno, std::generic_category());
            write_out(failure_line("Could not initialize log file.", error_text(code)));
        }
    }
    write("App Path: " + get_app_path().string() + NEWLINE);
    write("Build: v" + std::string(APP_VERSION) + NEWLINE);
    write("Platform: " + std::string(PLATFORM) + NEWLINE + NEWLINE);
}

void LogFile::write(std::string_view text) {
    write_out(text);
    write_file(text);
}

void LogFile::write_file(std::string_view text) {
    // The file is reopened in append mode on each call, so text lands at the current end even
    // after save replaced the content.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out) {
        std::error_code code(errno, std::generic_category());
        // The failure goes only to the buffer and standard output; reporting it through write
        // would try the same file again.
        write_out(failure_line("Could not write to log file.", error_text(code)));
    }
}

void LogFile::write_out(std::string_view text) {
    buffer.emplace_back(text);
    buffer_bytes += text.size();
    // Drops the oldest texts until the total fits, but always keeps the newest. With a limit of 10
    // and texts of 6 and 6, the first goes and 6 bytes remain; a single text longer than the limit
    // stays.
    while (buffer_bytes > buffer_limit && buffer.size() > 1) {
        buffer_bytes -= buffer.front().size();
        buffer.pop_front();
        ++dropped_lines;
    }
#ifndef _WIN32
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
#endif
}

namespace {
// The innermost live hold of this thread, or null when there is none.
thread_local LogHold* holding = nullptr;
}  // namespace

LogHold::LogHold() : outer_(holding) {
    holding = this;
}

LogHold::~LogHold() {
    // Unlinking first means release passes the lines on to the outer hold or to the log, not back
    // into this one. This requires holds to end in reverse order of creation.
    holding = outer_;
    release();
}

std::vector<std::string> LogHold::take() {
    return std::exchange(lines_, {});
}

void LogHold::release() {
    // While this hold is current, the outer one is made current for the loop so that print_line
    // does not put the lines back here. When an inner hold is current, the lines go into it.
    LogHold* self = holding == this ? std::exchange(holding, outer_) : nullptr;
    for (const std::string& line : take()) LogFile::print_line(line);
    if (self) holding = self;
}

void LogHold::release_current() {
    if (holding) holding->release();
}

void LogFile::print_line(std::string_view line) {
    // Held lines are stored as given; line breaks are converted when they are printed after
    // release.
    if (holding) {
        holding->lines_.emplace_back(line);
        return;
    }
    // The text is built before the lock is taken, so the lock is held only for output.
    std::string text = with_platform_line_breaks(line) + NEWLINE;
    std::lock_guard guard(lock);
    emit(text);
}

void LogFile::print_trace() {
    std::string report = with_platform_line_breaks(format_exception(std::current_exception()));
    // Makes sure the report ends with a line break.
    if (report.empty() || report.back() != '\n') report += NEWLINE;
    std::lock_guard guard(lock);
    emit(report);
}

void LogFile::print_ctrl(const std::function<void(const std::string&)>& write_text) {
    // drain_lock is taken before lock, so two drains hand their text over in order.
    std::lock_guard drain(drain_lock);
    std::deque<std::string> taken;
    std::size_t dropped = 0;
    {
        std::lock_guard guard(lock);
        if (buffer.empty()) return;
        taken.swap(buffer);
        buffer_bytes = 0;
        // The dropped count is reset with the buffer, so each notice counts only the texts dropped
        // since the last drain.
        std::swap(dropped, dropped_lines);
    }
    std::size_t size = 0;
    for (const auto& entry : taken) size += entry.size();
    std::string text;
    if (dropped > 0) text = "[" + std::to_string(dropped) + " earlier lines are only in the log file]" + NEWLINE;
    text.reserve(text.size() + size);
    for (const auto& entry : taken) text += entry;
    // Only drain_lock is held here, so write_text may log without a deadlock.
    write_text(text);
}

std::size_t LogFile::set_buffer_limit(std::size_t bytes) {
    std::lock_guard guard(lock);
    // A lower limit trims the buffer only at the next write_out.
    return std::exchange(buffer_limit, bytes);
}

std::vector<std::string> LogFile::buffered() {
    std::lock_guard guard(lock);
    return {buffer.begin(), buffer.end()};
}

std::string LogFile::load() {
    std::string text;
    std::string failure;
    try {
        // The log of a long run may pass the bound of the small files.
        text = read_text_file(path, 64 * 1024 * 1024);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // The failure goes only to the buffer and standard output, and the caller gets empty text.
    if (!failure.empty()) {
        std::lock_guard guard(lock);
        write_out(failure_line("Could not load log file.", failure));
    }
    return text;
}

void LogFile::save(std::string_view text) {
    // Holding the lock across the truncate and the write keeps appends from write_file out of the
    // middle of the new content.
    std::lock_guard guard(lock);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out) {
        std::error_code code(errno, std::generic_category());
        write_out(failure_line("Could not save log file.", error_text(code)));
    }
}

void LogFile::clear_old_logs() {
    // Deleting the other entries, rather than emptying the folder and
    // writing this log back, keeps the lines other threads log meanwhile.
    const std::filesystem::path folder = path.parent_path();
    std::error_code code;
    if (!std::filesystem::is_directory(folder, code)) return;
    std::vector<std::filesystem::path> entries;
    // Entries are gathered first and removed afterwards, so removal does not disturb the walk. The
    // first error ends the walk.
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        if (it->path().filename() != path.filename()) entries.push_back(it->path());
    }
    if (code) {
        print_error("Could not clear log files.", error_text(code));
        return;
    }
    for (const auto& entry : entries) {
        std::error_code failed;
        // remove_all also deletes subfolders with their content; each failure is logged and the
        // rest are still tried.
        std::filesystem::remove_all(entry, failed);
        if (failed) print_error("Could not remove folder entry '" + entry.string() + "'.", error_text(failed));
    }
}

namespace {
thread_local std::string last_error;
}  // namespace

void print_error(std::string_view message, std::string_view error) {
    // The message and error are joined with "\n", which print_line turns into the platform's line
    // break.
    last_error = error;
    print_log(std::string(message) + "\n  " + std::string(error));
}

std::string last_error_text() {
    return last_error;
}

void forget_last_error() {
    last_error.clear();
}

void print_error(std::string_view message, const std::exception& error) {
    print_error(message, std::string_view(error.what()));
}

std::string exception_kind(std::exception_ptr error) {
    if (!error) return "unknown";
    try {
        std::rethrow_exception(error);
    } catch (...) {
        // Rethrowing inside catch (...) lets the runtime name the dynamic type of the thrown
        // object. If demangling fails, the raw name is kept.
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type) return "unknown";
        int status = 0;
        char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        std::string kind = status == 0 && name ? name : type->name();
        // __cxa_demangle allocates the name with malloc, so it is freed here.
        std::free(name);
        return kind;
    }
}

std::string format_exception(std::exception_ptr error) {
    if (!error) return "No error is being handled.\n";
    std::string text;
    std::string kind = exception_kind(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // For example, a std::runtime_error holding "boom" gives "std::runtime_error: boom".
        text = kind + ": " + e.what();
    } catch (...) {
        text = kind;
    }
    std::string trace = last_throw_trace();
    text += "\nTraceback (most recent call first):\n";
    // An empty trace gives a placeholder line, so the header is never left alone.
    text += trace.empty() ? "  (no stack recorded)\n" : trace;
    return text;
}

}  // namespace zuno
