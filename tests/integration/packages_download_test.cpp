// download_file against a real server on loopback: progress order, resume,
// servers without Content-Length or Range support, and failures.
#include "packages/download.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include "core/common.hpp"
#include "core/helpers.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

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

std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return text;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { server.serve("/file.zip", Content::bytes(body)); }

    // Runs a download and collects its values; stop_at ends the asking after
    // that many values, on_value runs for each.
    std::vector<int> run(bool force = true, bool resume = true, std::function<bool(int)> on_value = {}) {
        std::vector<int> values;
        complete = download_file(url, dest, force, resume, [&](int value) {
            values.push_back(value);
            return on_value ? on_value(value) : true;
        });
        return values;
    }
    fs::path part() const { return fs::path(dest.string() + ".part"); }

    test::TempHome home;
    LoopbackServer server;
    test::TempDir dir;
    const std::string body = pattern(SIZE);
    const std::string url = server.url("/file.zip");
    const fs::path dest = dir / "file.zip";
    bool complete = false;
};

TEST_F(DownloadTest, HandsOutOnePercentageBeforeTheBodyAndOnePerChunk) {
    const std::vector<int> values = run();
    EXPECT_EQ(values, (std::vector<int>{0, 33, 66, 99, 100}));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
    EXPECT_FALSE(fs::exists(part()));
    const std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Downloading: " + url + " (" + pretty_size(SIZE) + ")"));
    EXPECT_FALSE(has_line(log, "Resuming"));
}

TEST_F(DownloadTest, WithoutContentLengthThePercentageStaysZero) {
    Content content = Content::bytes(body);
    content.content_length = false;
    server.serve("/file.zip", content);
    EXPECT_EQ(run(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
}

TEST_F(DownloadTest, ReplacesAnExistingFileOnlyWhenForced) {
    write_file(dest, "old");
    EXPECT_TRUE(run(false).empty());
    EXPECT_TRUE(complete) << "the file is there";
    EXPECT_EQ(read_file(dest), "old");
    EXPECT_TRUE(has_line(take_log(), "File " + dest.string() + " exists."));
    EXPECT_TRUE(server.requests().empty());

    run(true);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
}

TEST_F(DownloadTest, TheClosingFlagStopsAfterTheCurrentChunkAndKeepsThePartialFile) {
    const std::vector<int> values = run(true, true, [](int value) {
        if (value == 33) close_event.set();
        return true;
    });
    EXPECT_EQ(values, (std::vector<int>{0, 33, -1}));
    EXPECT_FALSE(complete);
    EXPECT_FALSE(fs::exists(dest));
    ASSERT_TRUE(fs::exists(part()));
    EXPECT_EQ(fs::file_size(part()), CHUNK_SIZE);
    EXPECT_FALSE(has_line(take_log(), "Could not download file"));

    // Closed before it starts: -1 at once, nothing asked of the server.
    server.clear_requests();
    EXPECT_EQ(run(), (std::vector<int>{-1}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, AConsumerThatStopsAskingEndsTheDownloadQuietly) {
    const std::vector<int> values = run(true, true, [](int value) { return value < 33; });
    EXPECT_EQ(values, (std::vector<int>{0, 33}));
    EXPECT_FALSE(complete);
    EXPECT_EQ(fs::file_size(part()), CHUNK_SIZE);
    EXPECT_FALSE(has_line(take_log(), "Could not download file"));
}

TEST_F(DownloadTest, ResumeSendsRangeAndContinuesThePartialFile) {
    const size_t have = 300000;
    write_file(part(), body.substr(0, have));
    const std::vector<int> values = run(true, true);
    // First value: what is already there; then one per chunk of the rest.
    EXPECT_EQ(values, (std::vector<int>{static_cast<int>(have * 100 / SIZE),
                                        static_cast<int>((have + CHUNK_SIZE) * 100 / SIZE), 100}));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(read_file(dest) == body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].range, "bytes=300000-");
    EXPECT_TRUE(has_line(take_log(), "Resuming from " + pretty_size(have) + "..."));
}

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
    Content ignores_range = Content::bytes(body);
    ignores_range.ranges = false;
    Content changed_since_head = ignores_range;  // HEAD promised half of what comes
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
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_GE(values[i], 0) << "value " << i;
            EXPECT_LE(values[i], 100) << "value " << i;
            if (i > 0) {
                EXPECT_GE(values[i], values[i - 1]) << "value " << i;
            }
        }
        std::vector<std::string> ranges;
        for (const auto& request : server.requests())
            if (request.method == "GET") ranges.push_back(request.range);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_TRUE(has_line(take_log(), c.log));
    }
}

TEST_F(DownloadTest, FailuresLogAndHandOutMinusOne) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string url;
        std::string log;
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/file.zip";
    Content dropping = Content::bytes(body);
    dropping.drop_after = 400000;
    const std::vector<Case> cases = {
        {"refused", [] {}, refused, "Could not fetch headers for " + refused + "."},
        {"empty address", [] {}, "", "Could not fetch headers for ."},
        {"error status", [&] { server.serve("/file.zip", Content::error(404)); }, url,
         "Could not fetch headers for " + url + ".\n  404"},
        {"error status on GET only",
         [&] {
             server.handle("/file.zip", [](const httplib::Request& request, httplib::Response& response) {
                 response.status = request.method == "HEAD" ? 200 : 500;
             });
         },
         url, "Could not download file " + url + ".\n  500"},
        {"dropped mid-body", [&] { server.serve("/file.zip", dropping); }, url, "Could not download file " + url + "."},
        {"416 again after the partial file was discarded",
         [&] {
             server.handle("/file.zip", [](const httplib::Request& request, httplib::Response& response) {
                 response.status = request.method == "HEAD" ? 200 : 416;
             });
             write_file(part(), "stale");
             server.clear_requests();
         },
         url, "Could not download file " + url + ".\n  416"},
    };
    for (const auto& c : cases) {
        c.arrange();
        take_log();
        std::vector<int> values;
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
    EXPECT_FALSE(fs::exists(part()));
}

}  // namespace
}  // namespace zuno
