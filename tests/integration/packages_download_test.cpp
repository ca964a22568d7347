// download_file against a real server on loopback: progress order, resume,
// servers without Content-Length or Range support, and failures.
#include "packages/download.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace zuno {
namespace {

using test::Content;
using test::has_line;
using test::LoopbackServer;
using test::read_file;
using test::take_log;
using test::write_file;

// Three whole chunks and a short one.
constexpr size_t SIZE = 3 * CHUNK_SIZE + 1000;

// Builds size bytes from a formula of the index alone, so the same size always gives the same text
// and a test can rebuild or slice the expected content and compare it byte for byte with what
// reached the disk.
std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return text;
}

// Members are built in declaration order, and the order matters: body exists before SetUp serves
// it, url needs server, and dest needs dir, so moving a member above the one it reads would break
// construction.
class DownloadTest : public ::testing::Test {
protected:
    // Every test starts with body served at /file.zip; a test that needs another answer serves the
    // path again before its download, as the case loops do.
    void SetUp() override { server.serve("/file.zip", Content::bytes(body)); }

    // Runs a download as a job whose cancel token is cancelled, and collects
    // its values; on_value runs for each.
    std::vector<int> run(bool force = true, bool resume = true, std::function<bool(int)> on_value = {}) {
        // Each value handed out is recorded before on_value sees it, so the list also holds the
        // value on which a consumer stops or cancels.
        std::vector<int> values;
        DownloadOptions options;
        // The token wraps the fixture's shared flag, so setting cancelled from on_value or from
        // another thread reaches this very download.
        options.cancel = CancelToken(cancelled);
        complete = download_file(
            url, dest, force, resume,
            [&](int value) {
                values.push_back(value);
                // An empty on_value counts as a consumer that always wants more.
                return on_value ? on_value(value) : true;
            },
            {}, options);
        return values;
    }
    // The partial file sits beside dest with ".part" appended to the whole path; tests write it to
    // stand for what an earlier run left.
    fs::path part() const { return fs::path(dest.string() + ".part"); }

    test::TempHome home;
    LoopbackServer server;
    test::TempDir dir;
    const std::string body = pattern(SIZE);
    const std::string url = server.url("/file.zip");
    const fs::path dest = dir / "file.zip";
    // Holds the result of the latest download_file call made through run or directly, and is read
    // after it returns.
    bool complete = false;
    // Shared, so the token and the test see one flag; it is never cleared between runs within a
    // test unless a test clears it itself, which later tests do per case.
    const std::shared_ptr<Flag> cancelled = std::make_shared<Flag>();
};

// With SIZE at three chunks and 1000 bytes, the truncated percentages are 0 before any byte, then
// C*100/SIZE = 33, 66 and 99 after the whole chunks, and 100 after the short fourth chunk: five
// values in all.
TEST_F(DownloadTest, HandsOutOnePercentageBeforeTheBodyAndOnePerChunk) {
    const std::vector<int> values = run();
    // Exact equality also proves no value is repeated and no -1 is handed out on success.
    EXPECT_EQ(values, (std::vector<int>{0, 33, 66, 99, 100}));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
    EXPECT_FALSE(fs::exists(part()));
    const std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Downloading: " + url + " (" + pretty_size(SIZE) + ")"));
    EXPECT_FALSE(has_line(log, "Resuming"));
}

// Without a length the total is unknown, so each of the five values (one before the body, one per
// chunk of the four) stays 0 while the file still arrives whole.
TEST_F(DownloadTest, WithoutContentLengthThePercentageStaysZero) {
    Content content = Content::bytes(body);
    content.content_length = false;
    server.serve("/file.zip", content);
    EXPECT_EQ(run(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
}

// Without force an existing file counts as success: nothing is handed out, the old content stays,
// and the server is not asked at all, not even for headers.
TEST_F(DownloadTest, ReplacesAnExistingFileOnlyWhenForced) {
    write_file(dest, "old");
    EXPECT_TRUE(run(false).empty());
    EXPECT_TRUE(complete) << "the file is there";
    EXPECT_EQ(read_file(dest), "old");
    EXPECT_TRUE(has_line(take_log(), "File " + dest.string() + " exists."));
    EXPECT_TRUE(server.requests().empty());

    // With force the same destination is fetched and overwritten with the served body.
    run(true);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
}

// Setting the flag while the first chunk's value is handled lets that chunk reach the partial
// file; the download sees the flag before the next chunk and hands out -1 instead of 66.
TEST_F(DownloadTest, ItsCancelTokenStopsAfterTheCurrentChunkAndKeepsThePartialFile) {
    const std::vector<int> values = run(true, true, [this](int value) {
        if (value == 33) cancelled->set();
        return true;
    });
    EXPECT_EQ(values, (std::vector<int>{0, 33, -1}));
    EXPECT_FALSE(complete);
    EXPECT_FALSE(fs::exists(dest));
    ASSERT_TRUE(fs::exists(part()));
    // Exactly one chunk on disk shows the stop comes between chunks, and the partial file is kept
    // for a later run to continue.
    EXPECT_EQ(fs::file_size(part()), CHUNK_SIZE);
    EXPECT_FALSE(has_line(take_log(), "Could not download file"));

    // Cancelled before it starts: -1 at once, nothing asked of the server.
    server.clear_requests();
    // The flag is still set from the first run, so this run is cancelled before any request and
    // hands out only -1.
    EXPECT_EQ(run(), (std::vector<int>{-1}));
    EXPECT_TRUE(server.requests().empty());
}

// A consumer returning false ends the download without a -1, unlike cancelling; the chunk already
// written stays in the partial file.
TEST_F(DownloadTest, AConsumerThatStopsAskingEndsTheDownloadQuietly) {
    const std::vector<int> values = run(true, true, [](int value) { return value < 33; });
    EXPECT_EQ(values, (std::vector<int>{0, 33}));
    EXPECT_FALSE(complete);
    EXPECT_EQ(fs::file_size(part()), CHUNK_SIZE);
    EXPECT_FALSE(has_line(take_log(), "Could not download file"));
}

TEST_F(DownloadTest, ResumeSendsRangeAndContinuesThePartialFile) {
    // The expected list below, one value per chunk after the first, implies the bytes left after
    // have span one whole chunk and a shorter one.
    const size_t have = 300000;
    write_file(part(), body.substr(0, have));
    const std::vector<int> values = run(true, true);
    // First value: what is already there; then one per chunk of the rest.
    EXPECT_EQ(values, (std::vector<int>{static_cast<int>(have * 100 / SIZE),
                                        static_cast<int>((have + CHUNK_SIZE) * 100 / SIZE), 100}));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
    const auto requests = server.requests();
    // A HEAD first learns the size, then a single GET asks for the bytes from the partial file's
    // length onward.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].range, "bytes=300000-");
    EXPECT_TRUE(has_line(take_log(), "Resuming from " + pretty_size(have) + "..."));
}

// The 500000 bytes of 'x' must not survive: the GET carries no Range, and dest equals body only if
// the old partial content was thrown away rather than appended to.
TEST_F(DownloadTest, WithoutResumeAnOldPartialFileIsTruncated) {
    write_file(part(), std::string(500000, 'x'));
    run(true, false);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
    EXPECT_EQ(server.requests().back().range, "");
}

// Partial files that resume cannot continue as they are, and servers that do
// not answer the range asked for: each ends with the whole file, and the
// percentages handed out on the way stay within 0-100 and never go back.
TEST_F(DownloadTest, APartialFileThatCannotBeContinuedEndsWithTheWholeFile) {
    // Turning ranges off makes the server answer a ranged GET with the whole body, which the
    // download must detect and restart from zero.
    Content ignores_range = Content::bytes(body);
    ignores_range.ranges = false;
    Content changed_since_head = ignores_range;  // HEAD promised half of what comes
    // HEAD reports half the size while GET sends the whole body, so the size learned from HEAD is
    // not what arrives.
    changed_since_head.head_length = SIZE / 2;
    Content no_length = Content::bytes(body);
    no_length.content_length = false;
    struct Case {
        std::string name;
        Content content;
        std::string partial;
        std::vector<std::string> ranges;  // the Range header of each GET
        std::string log;
    };
    // Where the partial file is at least as large as the HEAD size, the download discards it
    // before asking, so its single GET has no Range; where the size is unknown it asks for the
    // rest, and the expected ranges show a ranged GET followed by a plain one once the partial
    // file is dropped.
    const std::vector<Case> cases = {
        {"ranges honoured", Content::bytes(body), body.substr(0, 300000), {"bytes=300000-"}, "Resuming from"},
        {"server ignores the range",
         ignores_range,
         body.substr(0, 1000),
         {"bytes=1000-"},
         "The server sends the whole file; starting over."},
        {"file changed since the head",
         changed_since_head,
         body.substr(0, 1000),
         {"bytes=1000-"},
         "The server sends the whole file; starting over."},
        {"partial file as large as the file",
         Content::bytes(body),
         body,
         {""},
         "Discarding partial file " + part().string() + " (" + pretty_size(SIZE) + ")."},
        {"partial file larger than the file",
         Content::bytes(body),
         body + "tail",
         {""},
         "Discarding partial file " + part().string()},
        {"416 where the size is unknown",
         no_length,
         body,
         {"bytes=" + std::to_string(SIZE) + "-", ""},
         "Discarding partial file " + part().string() + " (" + pretty_size(SIZE) + "): the server cannot continue it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the server's answer, its request log, the destination and the partial
        // file, and drains the log so has_line sees only this case's lines.
        server.serve("/file.zip", c.content);
        server.clear_requests();
        fs::remove(dest);
        write_file(part(), c.partial);
        take_log();

        const std::vector<int> values = run(true, true);
        EXPECT_TRUE(complete);
        EXPECT_TRUE(fs::exists(dest) && read_file(dest) == body);
        EXPECT_FALSE(fs::exists(part()));
        ASSERT_FALSE(values.empty());
        // A restart after a partial file must not make the percentage drop back, and no value may
        // leave 0-100, whatever the server sent or the HEAD promised.
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_GE(values[i], 0) << "value " << i;
            EXPECT_LE(values[i], 100) << "value " << i;
            if (i > 0) {
                EXPECT_GE(values[i], values[i - 1]) << "value " << i;
            }
        }
        // Only GETs are compared; the HEAD that precedes them carries no Range and is skipped.
        std::vector<std::string> ranges;
        for (const auto& request : server.requests())
            if (request.method == "GET") ranges.push_back(request.range);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_TRUE(has_line(take_log(), c.log));
    }
}

// Every failure hands out exactly one -1 and it is the last value; the callback returns false on
// -1 so nothing more is asked of the consumer.
TEST_F(DownloadTest, FailuresLogAndHandOutMinusOne) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string url;
        std::string log;
    };
    // unused_port gives a port with no listener, so the connection is refused before any HTTP
    // exchange.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/file.zip";
    // Each attempt gets a little further, and the attempts run out first.
    Content dropping = Content::bytes(body);
    dropping.drop_after = 100000;
    const std::vector<Case> cases = {
        {"refused", [] {}, refused, "Could not fetch headers for " + refused + "."},
        {"empty address", [] {}, "", "Could not fetch headers for ."},
        {"error status", [&] { server.serve("/file.zip", Content::error(404)); }, url,
         "Could not fetch headers for " + url + ".\n  404"},
        {"error status on GET only",
         [&] {
             // HEAD succeeds while GET fails, so the header step passes and the failure is
             // reported by the download step with the status on the next line.
             server.handle("/file.zip", [](const httplib::Request& request, httplib::Response& response) {
                 response.status = request.method == "HEAD" ? 200 : 500;
             });
         },
         url, "Could not download file " + url + ".\n  500"},
        {"dropped mid-body on every attempt", [&] { server.serve("/file.zip", dropping); }, url,
         "Could not download file " + url + "."},
        {"416 again after the partial file was discarded",
         [&] {
             // Every GET answers 416: the stale partial file makes the first GET ranged, the
             // download discards the file and asks once without a Range, and the second 416 ends
             // it.
             server.handle("/file.zip", [](const httplib::Request& request, httplib::Response& response) {
                 response.status = request.method == "HEAD" ? 200 : 416;
             });
             write_file(part(), "stale");
             // Clearing here, after the earlier cases, makes the GET count checked after the loop
             // count only this case's requests.
             server.clear_requests();
         },
         url, "Could not download file " + url + ".\n  416"},
    };
    for (const auto& c : cases) {
        // Cases run in order on the one fixture, so each arrange step sets the server up for its
        // own case over what the previous left.
        c.arrange();
        take_log();
        std::vector<int> values;
        // Called directly rather than through run so the case's own URL, including the empty one,
        // is used, with default options.
        complete = download_file(c.url, dest, true, true, [&](int value) {
            values.push_back(value);
            return value != -1;
        });
        EXPECT_FALSE(complete) << c.name;
        ASSERT_FALSE(values.empty()) << c.name;
        EXPECT_EQ(values.back(), -1) << c.name;
        EXPECT_EQ(std::count(values.begin(), values.end(), -1), 1) << c.name;
        EXPECT_TRUE(has_line(take_log(), c.log)) << c.name;
        EXPECT_FALSE(fs::exists(dest)) << c.name;
    }
    // Discarded once, not asked for again and again.
    EXPECT_EQ(server.count("GET", "/file.zip"), 2);
    // The discarded stale file is not left behind after the final failure.
    EXPECT_FALSE(fs::exists(part()));
}

// A server in trouble that recovers: the download gets there by itself,
// each new attempt continuing what the last one wrote, and says so in the
// log; a failure that will not mend is not tried again.
TEST_F(DownloadTest, TransientFailuresAreTriedAgainAndContinueWhereTheyStopped) {
    // One-second time-outs on the shared session make the stalled case fail within seconds so that
    // its retry can follow.
    http::session().set_timeouts(std::chrono::seconds(1), std::chrono::seconds(1));
    auto reset = Content::bytes(body);
    reset.drop_after = 300000;
    auto stalled = Content::bytes(body);
    stalled.stall_after = 200000;
    auto busy = Content::error(503);
    // A 503 carrying Retry-After 1 must delay the next attempt by at least a second, which
    // at_least checks below.
    busy.headers = {{"Retry-After", "1"}};
    auto limited = Content::error(429);
    auto unavailable = Content::error(502);
    struct Case {
        std::string name;
        std::vector<Content> faults;
        std::chrono::milliseconds at_least;  // the wait the server asked for
        std::vector<std::string> ranges;     // of the GET requests
    };
    const std::string from_300000 = "bytes=300000-";
    // Faults answer the first GETs in order, then the good content; a fault that wrote bytes makes
    // the next GET ranged from the bytes on disk (300000 after one reset, 600000 after two, 200000
    // after the stall), while error statuses write nothing, so their retries ask from the start.
    const std::vector<Case> cases = {
        {"reset mid-body", {reset}, {}, {"", from_300000}},
        {"reset twice", {reset, reset}, {}, {"", from_300000, "bytes=600000-"}},
        {"stalled", {stalled}, {}, {"", "bytes=200000-"}},
        {"503 with Retry-After", {busy}, std::chrono::milliseconds(1000), {"", ""}},
        {"429 then 502", {limited, unavailable}, {}, {"", "", ""}},
    };
    for (const auto& c : cases) {
        fs::remove(dest);
        fs::remove(part());
        server.serve_after_faults("/file.zip", c.faults, Content::bytes(body));
        server.clear_requests();
        take_log();
        const auto started = std::chrono::steady_clock::now();
        const std::vector<int> values = run();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(complete) << c.name;
        EXPECT_EQ(read_file(dest), body) << c.name;
        // A transient failure that later recovers hands out no -1, and the percentages stay in
        // order across attempts.
        EXPECT_EQ(std::count(values.begin(), values.end(), -1), 0) << c.name;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << c.name;
        EXPECT_GE(took, c.at_least) << c.name;
        std::vector<std::string> ranges;
        for (const auto& seen : server.requests())
            if (seen.method == "GET") ranges.push_back(seen.range);
        EXPECT_EQ(ranges, c.ranges) << c.name;
        const std::string log = take_log();
        // Each case failed at least once, so the log names the failure and the second attempt out
        // of five, but never the final failure line.
        EXPECT_TRUE(has_line(log, "Download of " + url + " failed (")) << c.name << log;
        EXPECT_TRUE(has_line(log, "attempt 2 of 5 in ")) << c.name << log;
        EXPECT_FALSE(has_line(log, "Could not download file")) << c.name << log;
    }

    // Permanent: one request each, and the first failure is the last.
    for (const int status : {404, 403, 410}) {
        server.serve_after_faults("/file.zip", {Content::error(status)}, Content::bytes(body));
        server.clear_requests();
        take_log();
        run();
        EXPECT_FALSE(complete) << status;
        EXPECT_EQ(server.count("GET", "/file.zip"), 1) << status;
        EXPECT_FALSE(has_line(take_log(), "attempt 2 of")) << status;
    }
}

// The cancel token ends the wait between attempts at once.
TEST_F(DownloadTest, CancellingEndsTheWaitBeforeAnotherAttempt) {
    auto busy = Content::error(503);
    // Retry-After 3 puts a three-second wait before the second attempt, and the closer thread
    // cancels about 300 ms into it.
    busy.headers = {{"Retry-After", "3"}};
    server.serve_after_faults("/file.zip", {busy, busy}, Content::bytes(body));
    std::thread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled->set();
    });
    const auto started = std::chrono::steady_clock::now();
    const std::vector<int> values = run();
    closer.join();
    EXPECT_FALSE(complete);
    EXPECT_EQ(values.back(), -1);
    // Finishing well under the three-second wait shows the cancel cut the wait short instead of
    // letting it run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    // Only the first GET is made; the cancelled wait is not followed by another attempt.
    EXPECT_EQ(server.count("GET", "/file.zip"), 1);
}

// A job's cancel token cuts its download while the server is silent or
// trickles, well before any time-out, and the download is not tried again;
// another job's download under way at the same time, with a token of its
// own, goes on to the whole file. The process-wide closing flag plays no
// part.
TEST_F(DownloadTest, ACancelTokenCutsItsOwnDownloadMidStreamButNotAnothers) {
    Content silent = Content::bytes(body);
    // After 1000 bytes the server stops sending without closing, so only the cancel token can end
    // this download before a time-out.
    silent.stall_after = 1000;
    // Less than a chunk in all, so only the session can notice the token.
    Content trickling = Content::bytes(pattern(CHUNK_SIZE / 2));
    trickling.piece = 1000;
    trickling.pause = std::chrono::milliseconds(20);
    // 60000 bytes in 2000-byte pieces every 100 ms is 30 pieces, about 3 s, so the other download
    // is still under way when both flags are set.
    const std::string other_body = pattern(60000);
    Content other = Content::bytes(other_body);
    other.piece = 2000;
    other.pause = std::chrono::milliseconds(100);
    server.serve("/other.zip", other);
    const fs::path other_dest = dir / "other.zip";

    const struct {
        const char* name;
        Content content;
    } cases[] = {{"silent server", silent}, {"trickling server", trickling}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("/file.zip", c.content);
        server.clear_requests();
        fs::remove(part());
        fs::remove(other_dest);
        take_log();
        // The flag is left set by the previous case and must be cleared before this download
        // starts.
        cancelled->clear();
        DownloadOptions mine;
        mine.cancel = CancelToken(cancelled);
        DownloadOptions theirs;
        // The other download gets a flag of its own that nothing sets, so only the closing flag
        // could stop it.
        theirs.cancel = CancelToken(std::make_shared<Flag>());
        DownloadReport report;
        DownloadReport other_report;
        // fetch_file runs on threads so the test can set the flags while both downloads are
        // mid-stream.
        std::thread download([&] { report = fetch_file(url, dest, mine); });
        std::thread other_download([&] { other_report = fetch_file(server.url("/other.zip"), other_dest, theirs); });
        // Waiting until each path has seen its GET makes sure both downloads are past their
        // headers before anything is cancelled.
        const bool both_asked = test::wait_until(
            [&] { return server.count("GET", "/file.zip") == 1 && server.count("GET", "/other.zip") == 1; });
        // The process-wide closing flag plays no part: the other download
        // goes on under it.
        close_event.set();
        cancelled->set();
        download.join();
        other_download.join();
        // The process-wide flag is cleared before anything can fail, so it does not leak into
        // later cases or tests.
        close_event.clear();
        // Checked only after both threads are joined, so a failing assertion cannot return while a
        // thread is still running.
        ASSERT_TRUE(both_asked);

        // The cancelled download ends as failed after a single attempt, and leaves no destination
        // file.
        EXPECT_EQ(report.end, DownloadEnd::failed);
        EXPECT_EQ(report.attempts, 1);
        EXPECT_FALSE(fs::exists(dest));
        const std::string log = take_log();
        EXPECT_TRUE(has_line(log, "Could not download file " + url + ".")) << log;
        EXPECT_NE(log.find("The launcher is closing."), std::string::npos) << log;

        EXPECT_EQ(other_report.end, DownloadEnd::complete);
        EXPECT_TRUE(read_file(other_dest) == other_body);
    }
}

// The retry rules as data: a server that keeps failing is asked exactly as
// often as the policy allows, after the waits the policy gives (jitter and
// clock injected, so nothing really waits), and a wait the server asks for
// that the download's patience cannot hold is not made at all.
TEST_F(DownloadTest, RetriesFollowThePolicysAttemptsWaitsAndPatience) {
    using ms = std::chrono::milliseconds;
    // Records every wait the policy asks for; returning false from sleep lets the next attempt go
    // ahead, as the case that completes shows, so nothing really waits.
    std::vector<ms> waits;
    // Builds a policy with a fixed three-second patience and a jitter function that always returns
    // the given value.
    auto policy = [&](int attempts, ms first, ms max, double jitter) {
        RetryPolicy rules;
        rules.attempts = attempts;
        rules.first_delay = first;
        rules.max_delay = max;
        rules.patience = std::chrono::seconds(3);
        rules.jitter = [jitter] { return jitter; };
        rules.sleep = [&waits](ms wait) {
            waits.push_back(wait);
            return false;
        };
        return rules;
    };
    auto busy = [](const std::string& retry_after) {
        Content answer = Content::error(503);
        if (!retry_after.empty()) answer.headers = {{"Retry-After", retry_after}};
        // Eight faults outlast every policy below, so the server never recovers unless twice trims
        // the list.
        return std::vector<Content>(8, answer);
    };
    const auto twice = [](std::vector<Content> faults) {
        faults.resize(2);
        return faults;
    };
    struct Case {
        std::string name;
        RetryPolicy rules;
        std::vector<Content> faults;
        std::vector<ms> waits;
        int gets;
        bool complete;
        std::string log;  // a line the log must hold
    };
    const ms base{100};
    const ms roomy{std::chrono::seconds(10)};
    // The waits fit delay*(0.5 + jitter/2) with the delay doubling from first and capped at max:
    // jitter 1 gives 100, 200, 400, 800; jitter 0 gives 50, 100, 200, 400; jitter 0.5 gives 75 for
    // the first. A Retry-After replaces the backoff: two 1 s waits fit the 3 s patience; after one
    // 2 s wait only 1 s is left, so the second 2 s wait is refused; a capped wait of a day exceeds
    // the patience at once, so there is no wait and one GET.
    const std::vector<Case> cases = {
        {"three attempts", policy(3, base, roomy, 1), busy(""), {ms(100), ms(200)}, 3, false, "attempt 3 of 3 in"},
        {"doubling, jitter at the top",
         policy(5, base, roomy, 1),
         busy(""),
         {ms(100), ms(200), ms(400), ms(800)},
         5,
         false,
         "attempt 5 of 5 in"},
        {"doubling, jitter at the bottom",
         policy(5, base, roomy, 0),
         busy(""),
         {ms(50), ms(100), ms(200), ms(400)},
         5,
         false,
         "attempt 2 of 5 in 0.1 s..."},
        {"jitter halfway", policy(4, base, roomy, 0.5), busy(""), {ms(75), ms(150), ms(300)}, 4, false, ""},
        {"backoff capped", policy(5, base, ms(300), 1), busy(""), {ms(100), ms(200), ms(300), ms(300)}, 5, false, ""},
        {"Retry-After within the patience",
         policy(5, base, roomy, 1),
         twice(busy("1")),
         {ms(1000), ms(1000)},
         3,
         true,
         "attempt 2 of 5 in 1.0 s..."},
        {"Retry-After until the patience is spent",
         policy(5, base, roomy, 1),
         busy("2"),
         {ms(2000)},
         2,
         false,
         "not waiting 2.0 s for attempt 3 of 5 (1.0 s left to wait)."},
        {"a huge Retry-After",
         policy(5, base, roomy, 1),
         busy("999999"),
         {},
         1,
         false,
         "503 Service Unavailable for url: " + url + "; the server asks to wait 24 h 0 min"},
        {"a Retry-After date in 9999",
         policy(5, base, roomy, 1),
         busy("Fri, 31 Dec 9999 23:59:59 GMT"),
         {},
         1,
         false,
         "; the server asks to wait 24 h 0 min"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dest);
        fs::remove(part());
        // The policy is process-wide, so each case sets its own and the test restores the default
        // after the loop.
        set_retry_policy(c.rules);
        waits.clear();
        server.serve_after_faults("/file.zip", c.faults, Content::bytes(body));
        server.clear_requests();
        take_log();
        DownloadReport report;
        DownloadOptions options;
        options.report = &report;
        // No callback is given; the report, reached through the pointer, carries the attempt count
        // and the total time waited.
        complete = download_file(url, dest, true, true, {}, {}, options);
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(server.count("GET", "/file.zip"), c.gets);
        EXPECT_EQ(report.attempts, c.gets);
        ms waited{0};
        for (const ms wait : waits) waited += wait;
        // The report's total must equal the sum of the waits the sleep function was asked for.
        EXPECT_EQ(report.waited, waited);
        const std::string log = take_log();
        EXPECT_TRUE(has_line(log, c.log)) << log;
    }
    // Restores the default policy so later tests do not inherit the injected sleep.
    set_retry_policy({});
}

// A server that trickles (far under the minimum rate, yet never silent for
// the read time-out) ends each attempt once a window of it has passed, is
// retried like any transient failure, and the reason is in the log; one
// that is slow but above the floor gets the whole file there.
TEST_F(DownloadTest, ATricklingServerEndsInBoundedTimeWithItsReason) {
    // A floor of 1024 bytes over a 2 s window; a slower stream fails once a window has passed.
    http::session().set_minimum_rate({1024, std::chrono::seconds(2)});
    RetryPolicy rules;
    rules.attempts = 2;
    // Two attempts and a sleep that returns at once keep the test's time to about two windows.
    rules.sleep = [](std::chrono::milliseconds) { return false; };
    set_retry_policy(rules);

    // 500 bytes a second: 16 s for the whole file without a floor.
    Content trickle = Content::bytes(body.substr(0, 8000));
    trickle.piece = 50;
    trickle.pause = std::chrono::milliseconds(100);
    server.serve("/file.zip", trickle);
    run();
    EXPECT_FALSE(complete);
    const std::string log = take_log();
    const std::string reason = "Too slow: less than 1.0KiB/s over 2 s (" + url + ")";
    EXPECT_TRUE(has_line(log, "Download of " + url + " failed (" + reason + "); attempt 2 of 2 in")) << log;
    EXPECT_TRUE(has_line(log, "Could not download file " + url + ".\n  " + reason)) << log;
    // The first attempt wrote some bytes before it was cut, so the second GET asks for the rest.
    std::vector<std::string> ranges;
    for (const auto& seen : server.requests())
        if (seen.method == "GET") ranges.push_back(seen.range);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_NE(ranges[1], "") << "the second attempt continues what the first wrote";

    // About 40 KiB a second: slow, but well above the floor.
    const std::string small = body.substr(0, 100000);
    Content slow = Content::bytes(small);
    slow.piece = 4096;
    slow.pause = std::chrono::milliseconds(100);
    server.serve("/file.zip", slow);
    // Removes what the trickling attempts left, so the slow download starts from nothing.
    fs::remove(part());
    take_log();
    run();
    EXPECT_TRUE(complete);
    EXPECT_EQ(read_file(dest), small);
    EXPECT_FALSE(has_line(take_log(), "Too slow")) << "";
    set_retry_policy({});
}

// The digest made while downloading is the file's, also when the download
// continued a partial file, was interrupted, or started over.
TEST_F(DownloadTest, TheDigestMadeWhileDownloadingIsTheFiles) {
    // The expected digest comes from hashing a file written with the whole body, computed once
    // before the cases.
    const std::string expected = file_sha256([&] {
        write_file(dir / "whole", body);
        return dir / "whole";
    }());
    auto reset = Content::bytes(body);
    reset.drop_after = 300000;
    auto whole = Content::bytes(body);
    whole.ranges = false;
    struct Case {
        std::string name;
        std::string partial;  // left by an earlier run
        std::vector<Content> faults;
        bool resumed;
    };
    // resumed_earlier_part is true only where a partial file existed before the run and was
    // continued; a restart within the run after a reset does not count, and a server that ignores
    // the range makes the download start over, so it is false.
    const std::vector<Case> cases = {
        {"fresh", "", {}, false},
        {"continues a partial file", body.substr(0, 123456), {}, true},
        {"interrupted, then continued", "", {reset}, false},
        {"partial file, interrupted", body.substr(0, 5000), {reset}, true},
        {"server ignores the range", body.substr(0, 5000), {whole}, false},
    };
    for (const auto& c : cases) {
        fs::remove(dest);
        fs::remove(part());
        // An empty partial means no file at all, not an empty one.
        if (!c.partial.empty()) write_file(part(), c.partial);
        server.serve_after_faults("/file.zip", c.faults, Content::bytes(body));
        DownloadReport report;
        DownloadOptions options;
        options.digest = true;
        options.report = &report;
        complete = download_file(url, dest, true, true, {}, {}, options);
        EXPECT_TRUE(complete) << c.name;
        EXPECT_EQ(report.sha256, expected) << c.name;
        EXPECT_EQ(report.resumed_earlier_part, c.resumed) << c.name;
    }
}

// One channel: each value carries the bytes on disk and expected, and how
// the download ended comes back in its report, not as a value.
TEST_F(DownloadTest, FetchFileHandsOutBytesAndReportsHowItEnded) {
    using Values = std::vector<DownloadProgress>;
    // Each value is a pair of bytes on disk and bytes expected; the expected total is 0 where the
    // server sends no length.
    constexpr std::uint64_t C = CHUNK_SIZE;
    Content unsized = Content::bytes(body);
    unsized.content_length = false;
    struct Case {
        std::string name;
        Content content;
        std::vector<Content> faults;  // of the GET requests first
        bool force;
        std::function<bool(const DownloadProgress&)> on_value;  // empty: always true
        Values values;
        DownloadEnd end;
        const char* log;  // a line the log must hold, if any
    };
    // The 403 fault answers only the first GET after a successful HEAD, and as a permanent status
    // it ends the download at once; the 404 answers HEAD too, so that case fails while fetching
    // headers.
    const std::vector<Case> cases = {
        {"whole",
         Content::bytes(body),
         {},
         true,
         {},
         {{0, SIZE}, {C, SIZE}, {2 * C, SIZE}, {3 * C, SIZE}, {SIZE, SIZE}},
         DownloadEnd::complete,
         "Downloading: "},
        {"no length",
         unsized,
         {},
         true,
         {},
         {{0, 0}, {C, 0}, {2 * C, 0}, {3 * C, 0}, {SIZE, 0}},
         DownloadEnd::complete,
         nullptr},
        {"missing", Content::error(404), {}, true, {}, {}, DownloadEnd::failed, "Could not fetch headers for "},
        {"refused",
         Content::bytes(body),
         {Content::error(403)},
         true,
         {},
         {},
         DownloadEnd::failed,
         "Could not download file "},
        {"cancelled after a chunk",
         Content::bytes(body),
         {},
         true,
         [this](const DownloadProgress& value) {
             if (value.done > 0) cancelled->set();
             return true;
         },
         {{0, SIZE}, {C, SIZE}},
         DownloadEnd::closing,
         nullptr},
        {"stopped",
         Content::bytes(body),
         {},
         true,
         [](const DownloadProgress& value) { return value.done == 0; },
         {{0, SIZE}, {C, SIZE}},
         DownloadEnd::stopped,
         nullptr},
        {"present, not forced", Content::bytes(body), {}, false, {}, {}, DownloadEnd::present, "File "},
    };
    for (const auto& c : cases) {
        fs::remove(part());
        fs::remove(dest);
        // Only the case without force gets an existing file, which must count as present and hand
        // out nothing.
        if (!c.force) write_file(dest, "old");
        server.serve_after_faults("/file.zip", c.faults, c.content);
        take_log();
        DownloadOptions options;
        options.force = c.force;
        options.digest = true;
        options.cancel = CancelToken(cancelled);
        Values values;
        const DownloadReport report = fetch_file(url, dest, options, [&](const DownloadProgress& value) {
            values.push_back(value);
            return c.on_value ? c.on_value(value) : true;
        });
        // Cleared after each case, so the flag set by the cancelled case does not cancel the ones
        // after it.
        cancelled->clear();
        EXPECT_EQ(values, c.values) << c.name;
        EXPECT_EQ(report.end, c.end) << c.name;
        // ok() holds exactly for a completed download and for a file already present.
        EXPECT_EQ(report.ok(), c.end == DownloadEnd::complete || c.end == DownloadEnd::present) << c.name;
        const std::string log = take_log();
        if (c.log) {
            EXPECT_TRUE(has_line(log, c.log)) << c.name << log;
        }
        if (c.end == DownloadEnd::complete) {
            EXPECT_TRUE(read_file(dest) == body) << c.name;
            EXPECT_EQ(report.sha256, file_sha256(dest)) << c.name;
            EXPECT_FALSE(fs::exists(part())) << c.name;
        } else {
            // A digest is only given for a completed download; a present file is not hashed, and a
            // stopped one has nothing whole to hash.
            EXPECT_EQ(report.sha256, "") << c.name;
        }
        if (c.end == DownloadEnd::closing || c.end == DownloadEnd::stopped) {
            // Cancelled or stopped downloads keep the chunk that arrived and log no failure.
            EXPECT_EQ(fs::file_size(part()), C) << c.name << ": what came stays for the next run";
            EXPECT_FALSE(has_line(log, "Could not download file")) << c.name;
        }
    }
}

// A policy given to one download stands for the default in every part:
// attempts, waits and the clock they pass on.
TEST_F(DownloadTest, APolicyGivenToADownloadStandsForTheDefault) {
    using ms = std::chrono::milliseconds;
    std::vector<ms> default_waits;
    // The default allows a single attempt and records any wait made through it, so a wait here
    // would show the default was used.
    RetryPolicy fallback;
    fallback.attempts = 1;
    fallback.sleep = [&](ms wait) {
        default_waits.push_back(wait);
        return false;
    };
    set_retry_policy(fallback);

    std::vector<ms> waits;
    RetryPolicy own;
    own.attempts = 3;
    own.first_delay = ms(400);
    // Jitter at the top makes the waits exactly 400 then 800 ms, 1200 ms in all, across the two
    // faults before the good content.
    own.jitter = [] { return 1.0; };
    own.sleep = [&](ms wait) {
        waits.push_back(wait);
        return false;
    };
    const std::vector<Content> faults = {Content::error(503), Content::error(502)};

    server.serve_after_faults("/file.zip", faults, Content::bytes(body));
    DownloadOptions options;
    options.policy = own;
    const DownloadReport report = fetch_file(url, dest, options);
    EXPECT_EQ(report.end, DownloadEnd::complete);
    EXPECT_EQ(report.attempts, 3);
    EXPECT_EQ(waits, (std::vector<ms>{ms(400), ms(800)}));
    EXPECT_EQ(report.waited, ms(1200));
    // No wait went through the default, so the given policy's sleep replaced it as well as its
    // attempts and delays.
    EXPECT_TRUE(default_waits.empty());
    EXPECT_TRUE(read_file(dest) == body);

    // Without one, the default's single attempt ends it at the first fault.
    fs::remove(dest);
    // Serving again restores both faults, since the first download used them up.
    server.serve_after_faults("/file.zip", faults, Content::bytes(body));
    // With only one attempt the first 503 ends the download, with no wait through either policy.
    EXPECT_EQ(fetch_file(url, dest).end, DownloadEnd::failed);
    EXPECT_TRUE(default_waits.empty());
    EXPECT_EQ(waits.size(), 2u);
}

TEST(RetryAfter, SecondsAndDatesAreRead) {
    const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);  // 2023-11-14 22:13:20 UTC
    struct Case {
        std::string value;
        std::optional<std::chrono::seconds> wait;
    };
    // Plain seconds may carry surrounding spaces; negative, non-numeric or empty values give no
    // wait; past dates give zero; a date exactly a day after now reads as the cap and one a second
    // earlier as the cap less a second, so the cap is one day.
    const std::vector<Case> cases = {
        {"120", std::chrono::seconds(120)},
        {" 5 ", std::chrono::seconds(5)},
        {"0", std::chrono::seconds(0)},
        {"Tue, 14 Nov 2023 22:14:00 GMT", std::chrono::seconds(40)},
        {"Tue, 14 Nov 2023 22:00:00 GMT", std::chrono::seconds(0)},  // already past
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        // Far waits read as the cap, without overflow on the way.
        {"999999", http::RETRY_AFTER_CAP},
        {"99999999999999999999999999", http::RETRY_AFTER_CAP},
        {"Fri, 31 Dec 9999 23:59:59 GMT", http::RETRY_AFTER_CAP},
        {"Wed, 15 Nov 2023 22:13:20 GMT", http::RETRY_AFTER_CAP},
        {"Wed, 15 Nov 2023 22:13:19 GMT", http::RETRY_AFTER_CAP - std::chrono::seconds(1)},
        // Dates before 1970 are past dates too.
        {"Thu, 01 Jan 1970 00:00:00 GMT", std::chrono::seconds(0)},
        {"Wed, 31 Dec 1969 23:59:59 GMT", std::chrono::seconds(0)},
        {"Fri, 13 Dec 1901 20:45:52 GMT", std::chrono::seconds(0)},
    };
    // now is passed in so the date cases do not depend on the real clock.
    for (const auto& c : cases) EXPECT_EQ(http::parse_retry_after(c.value, now), c.wait) << c.value;
}

}  // namespace
}  // namespace zuno
