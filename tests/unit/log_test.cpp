/*
 * Tests the logging layer. print_log joins its arguments with spaces and writes each line twice:
 * to a timestamped file under the config's logs folder, after a header, and to a console buffer.
 * take_log and print_ctrl drain that buffer. log_file is a global that some tests replace; the
 * others use the one present once TempHome is set up. The cases cover a missing log folder,
 * clean-up while another thread logs, draining that may itself log, the buffer's size bound,
 * traces, and lines from several threads.
 */
#include "core/common.hpp"
#include "core/logging.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <regex>
#include <stdexcept>
#include <thread>

namespace zuno {

// Outside the anonymous namespace, so its name is exported and shows in traces.
[[noreturn]] void fail_deep_inside() {
    // Gives the trace test a known exception kind and message.
    throw std::runtime_error("disk on fire");
}

namespace {

using test::read_file;
using test::take_log;
using test::TempHome;

// The file starts with all four header lines. The console gets the header only from "App Path" on,
// after its "Initializing log file" line.
std::string header() {
    return "ZUNO Launcher Log File\nApp Path: " + get_app_path().string() +
           "\nBuild: v0.1.23.1030a3\nPlatform: linux\n\n";
}

TEST(Log, FileNameHeaderAndConsoleBuffer) {
    TempHome home;
    log_file = std::make_unique<LogFile>();
    EXPECT_TRUE(std::regex_match(log_file->filename, std::regex(R"(log_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")))
        << log_file->filename;
    EXPECT_EQ(log_file->path, home.config_dir() / "logs" / log_file->filename);

    // buffered() reads the entries without draining them, so take_log below still returns the
    // initializing line.
    std::vector<std::string> entries = LogFile::buffered();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "Initializing log file: " + log_file->path.string() + "\n");

    print_log("Installing game...", "Done!");
    print_log("count", 3, true);
    EXPECT_EQ(read_file(log_file->path), header() + "Installing game... Done!\ncount 3 true\n");
    EXPECT_EQ(take_log(), "Initializing log file: " + log_file->path.string() + "\n" +
                              header().substr(header().find("App Path")) + "Installing game... Done!\ncount 3 true\n");
}

// With nothing pending, the control's callback is not called at all. Otherwise it gets every
// pending line in one call.
TEST(Log, EmptyBufferDoesNotTouchTheControl) {
    TempHome home;
    take_log();
    int calls = 0;
    LogFile::print_ctrl([&](const std::string&) { ++calls; });
    EXPECT_EQ(calls, 0);
    print_log("one");
    print_log("two");
    std::string written;
    LogFile::print_ctrl([&](const std::string& text) {
        ++calls;
        written = text;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(written, "one\ntwo\n");
}

// Without the folder, the failure is reported to the console after the header. Each failed write
// is reported right after its own line.
TEST(Log, FirstStartBeforeTheLogFolderExists) {
    TempHome home;
    fs::remove_all(home.config_dir() / "logs");
    log_file = std::make_unique<LogFile>();
    print_log("before the folder");
    std::string console = take_log();
    EXPECT_NE(console.find("Could not initialize log file.\n  "), std::string::npos);
    EXPECT_NE(console.find("Build: v0.1.23.1030a3\n"), std::string::npos);
    EXPECT_NE(console.find("before the folder\nCould not write to log file.\n  "), std::string::npos);
    EXPECT_FALSE(fs::exists(log_file->path));

    fs::create_directories(home.config_dir() / "logs");
    print_log("after the folder");
    // The header was given only to the first attempt, so a file created later starts with the
    // later lines.
    EXPECT_EQ(read_file(log_file->path), "after the folder\n");  // no header lines
}

// The clean-up must remove old files, folders and a symlink from the logs folder without following
// the link. It keeps only the current file.
TEST(Log, CleanUpKeepsOnlyTheCurrentFileWithLinesLoggedMeanwhile) {
    TempHome home;
    const fs::path logs = home.config_dir() / "logs";
    test::write_file(logs / "log_2020-01-01_00-00-00.txt", "old");
    test::write_file(logs / "old-folder" / "log.txt", "old");
    fs::create_symlink(home.root() / "outside.txt", logs / "link.txt");
    test::write_file(home.root() / "outside.txt", "not a log");
    print_log("kept line");

    // Another thread keeps logging while the clean-up runs: none of its
    // lines may be lost.
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread writer([&] {
        while (!stop) print_log("meanwhile", logged++);
    });
    while (logged < 20) std::this_thread::yield();
    log_file->clear_old_logs();
    while (logged < 40) std::this_thread::yield();
    stop = true;
    writer.join();

    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(logs)) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{log_file->path});
    EXPECT_EQ(read_file(home.root() / "outside.txt"), "not a log");
    std::string expected = header() + "kept line\n";
    // logged++ passes the value before the increment, so the lines are numbered 0 to logged-1.
    for (int i = 0; i < logged; ++i) expected += "meanwhile " + std::to_string(i) + "\n";
    EXPECT_EQ(read_file(log_file->path), expected);
}

// The callback runs while the drain is in progress. If the drain held the loggers' lock, the other
// thread's print_log would block and join would never return. Lines logged inside the callback
// wait for the next drain.
TEST(Log, DrainingNeverHoldsTheLoggers) {
    TempHome home;
    take_log();
    print_log("first");
    // The control's side may log (a failing control, a handler that reports):
    // its line comes with the next drain, after what was already shown.
    std::string shown;
    LogFile::print_ctrl([&](const std::string& text) {
        shown += text;
        print_log("logged while showing");
        std::thread other([] { print_log("from another thread"); });
        other.join();
    });
    EXPECT_EQ(shown, "first\n");
    EXPECT_EQ(take_log(), "logged while showing\nfrom another thread\n");
}

TEST(Log, ConsoleBufferIsBoundedWhenNobodyDrainsIt) {
    TempHome home;
    take_log();
    constexpr size_t LIMIT = 256 * 1024;
    // set_buffer_limit returns the old limit, which is restored at the end for later tests.
    const size_t previous = LogFile::set_buffer_limit(LIMIT);
    const std::string line(1023, 'x');
    // Each line is 1023 characters plus a newline, 1024 bytes, so 256 lines fill the limit.
    // Logging 768 lines forces the oldest ones out.
    const size_t lines = LIMIT / 1024 + 512;
    for (size_t i = 0; i < lines; ++i) print_log(i == lines - 1 ? "last" : line);
    size_t bytes = 0;
    for (const auto& entry : LogFile::buffered()) bytes += entry.size();
    EXPECT_LE(bytes, LIMIT);
    EXPECT_GT(bytes, LIMIT / 2);

    const std::string text = take_log();
    // The count subtracts one newline for the notice line.
    const size_t shown = std::count(text.begin(), text.end(), '\n') - 1;
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "[" + std::to_string(lines - shown) + " earlier lines are only in the log file]\n");
    EXPECT_TRUE(text.ends_with(line + "\nlast\n"));
    // The file keeps everything: the header, 767 full lines and "last" with its newline, which is
    // 5 bytes.
    EXPECT_EQ(fs::file_size(log_file->path), header().size() + (lines - 1) * 1024 + 5);
    EXPECT_EQ(take_log(), "");
    LogFile::set_buffer_limit(previous);
}

TEST(Log, LoadAndSaveFailuresGoToTheBufferOnly) {
    TempHome home;
    fs::remove(log_file->path);
    take_log();
    // Loading a missing file returns empty text.
    EXPECT_EQ(log_file->load(), "");
    EXPECT_NE(take_log().find("Could not load log file.\n  "), std::string::npos);
    fs::remove_all(home.config_dir() / "logs");
    log_file->save("text");
    EXPECT_NE(take_log().find("Could not save log file.\n  "), std::string::npos);
}

TEST(Log, TraceNamesKindTextAndWhereItArose) {
    TempHome home;
    try {
        fail_deep_inside();
    } catch (...) {
        // print_trace is called inside the catch, so it can report the active exception's kind and
        // text.
        print_trace();
    }
    const std::string log = take_log();
    EXPECT_NE(log.find("std::runtime_error: disk on fire\n"), std::string::npos) << log;
    // This binary links no throw hook, so no stack is recorded; the launcher's
    // report of where it arose is tested with the hook (ThrowHook).
    EXPECT_NE(log.find("disk on fire\nTraceback (most recent call first):\n  (no stack recorded)\n"), std::string::npos)
        << log;
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
    TempHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread writes its own letter 50 times.
            for (int i = 0; i < 200; ++i) print_log("thread", t, "line", i, std::string(50, 'a' + t));
        });
    for (auto& thread : threads) thread.join();
    const std::string text = read_file(log_file->path);
    // The backreference \2 makes a line match only if all 50 letters are the one named before
    // them, so two lines interleaved mid-write would fail.
    std::regex line(R"(thread (\d) line \d+ ([a-d])\2{49})");
    // Skips the header, which ends with a blank line.
    size_t start = text.find("\n\n") + 2;
    int lines = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line)) << text.substr(start, end - start);
    // 4 threads times 200 lines gives 800, so no line may be lost or split.
    EXPECT_EQ(lines, 800);
}

}  // namespace
}  // namespace zuno
