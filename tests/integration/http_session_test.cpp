// The shared HTTP session against real servers on loopback.
#include "core/common.hpp"
#include "core/http.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace zuno {
namespace {

using test::Content;
using test::LoopbackServer;

// Builds deterministic text of lower-case letters. The i / 251 term shifts the step-7 cycle every
// 251 bytes, so a piece that is shifted or repeated no longer matches. E.g. i = 0 gives 'a', i = 1
// gives 'h', and i = 251 gives (1757 + 1) % 26 = 16, 'q'.
std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// The error a request ends with, or nothing when it succeeded.
template <class Request>
std::optional<http::Error> failure_of(Request request) {
    try {
        request();
    } catch (const http::Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST(HttpSession, GetFollowsRedirectsAndReportsTheFinalHead) {
    LoopbackServer server;
    // A 301 hop to the real document. The response reports the final URL and that document's
    // headers, not the redirect's.
    server.serve("/moved", Content::redirect("/data.json", 301));
    server.serve("/data.json", Content::json(R"({"a": 1})", "application/json; charset=utf-8"));

    http::Response response = http::session().get(server.url("/moved"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.url, server.url("/data.json"));
    EXPECT_EQ(response.body, R"({"a": 1})");
    EXPECT_EQ(response.content_type, "application/json; charset=utf-8");
    // The announced length, here the 8 bytes of the body.
    EXPECT_EQ(response.content_length, 8);
    // get_json parses the same body after the same redirect.
    EXPECT_EQ(http::session().get_json(server.url("/moved"))["a"], 1);
}

TEST(HttpSession, HeadGivesLengthAndTypeWithoutBody) {
    LoopbackServer server;
    Content sized = Content::bytes(pattern(1000), "application/zip");
    Content unsized = sized;
    // The same bytes served without a Content-Length header, which head reports as -1.
    unsized.content_length = false;
    server.serve("/sized.zip", sized);
    server.serve("/unsized.zip", unsized);

    http::Response head = http::session().head(server.url("/sized.zip"));
    EXPECT_EQ(head.content_length, 1000);
    EXPECT_EQ(head.content_type, "application/zip");
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(http::session().head(server.url("/unsized.zip")).content_length, -1);
    // The server saw one HEAD and no GET, so head never fetches the body.
    EXPECT_EQ(server.count("HEAD", "/sized.zip"), 1);
    EXPECT_EQ(server.count("GET", "/sized.zip"), 0);
}

TEST(HttpSession, SendsRequestHeaders) {
    LoopbackServer server;
    const std::string body = pattern(5000);
    server.serve("/file", Content::bytes(body));

    // Extra headers go out as given. The range asks for everything from byte 4000, so the server
    // answers 206 with the last 1000 of the 5000 bytes.
    http::Response response = http::session().get(server.url("/file"), {{"Range", "bytes=4000-"}});
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.body, body.substr(4000));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, "bytes=4000-");
}

TEST(HttpSession, StreamHandsOutTheHeadFirstThenTheWholeBody) {
    LoopbackServer server;
    // A body of 3 MiB plus 17 bytes, large enough to arrive in many pieces.
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    for (bool with_length : {true, false}) {
        Content content = Content::bytes(body);
        content.content_length = with_length;
        server.serve("/big", content);

        std::vector<std::string> order;
        std::string received;
        http::session().stream(
            server.url("/big"), {},
            [&](const http::Response& head) {
                order.push_back("head");
                EXPECT_EQ(head.status, 200);
                EXPECT_EQ(head.content_length, with_length ? static_cast<std::int64_t>(body.size()) : -1);
                return true;
            },
            [&](std::string_view data) {
                // Records "data" once however many pieces come. The order must then be exactly
                // head, data, which shows the head callback runs before any body piece.
                if (order.back() != "data") order.push_back("data");
                received.append(data);
                return true;
            });
        EXPECT_EQ(order, (std::vector<std::string>{"head", "data"})) << "with length " << with_length;
        EXPECT_TRUE(received == body) << "with length " << with_length;
    }
}

TEST(HttpSession, StoppingAndThrowingHandlersEndTheRequest) {
    LoopbackServer server;
    server.serve("/big", Content::bytes(pattern(2 * 1024 * 1024)));

    size_t seen = 0;
    auto stopped = failure_of([&] {
        http::session().stream(server.url("/big"), {}, {}, [&](std::string_view data) {
            seen += data.size();
            // Returning false after the first piece must end the request as aborted, with some but
            // not all of the 2 MiB seen.
            return false;
        });
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->kind(), http::Error::Kind::aborted);
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, 2u * 1024 * 1024);

    // A head handler that returns false ends the request before any body piece, also as aborted.
    auto refused_head = failure_of([&] {
        http::session().stream(
            server.url("/big"), {}, [](const http::Response&) { return false; },
            [](std::string_view) -> bool {
                ADD_FAILURE() << "no data after a refused head";
                return true;
            });
    });
    ASSERT_TRUE(refused_head);
    EXPECT_EQ(refused_head->kind(), http::Error::Kind::aborted);

    // An exception from a handler is not turned into http::Error: the caller gets the logic_error
    // itself.
    EXPECT_THROW(http::session().stream(server.url("/big"), {}, {},
                                        [](std::string_view) -> bool { throw std::logic_error("disk full"); }),
                 std::logic_error);
}

TEST(HttpSession, TellsConnectionFailuresFromOtherFailures) {
    LoopbackServer server;
    test::ClosingListener closing;
    server.serve("/missing", Content::error(404));
    server.serve("/broken", Content::error(500));
    server.serve("/to-ftp", Content::redirect("ftp://127.0.0.1/file"));
    server.serve("/to-file", Content::redirect("file:///etc/hostname"));
    Content dropping = Content::bytes(pattern(200000));
    dropping.drop_after = 70000;
    server.serve("/drops", dropping);

    // Each case gives the URL, the kind of error expected and the status the error carries. The
    // status is 0 where no HTTP answer came.
    struct Case {
        std::string name;
        std::string url;
        http::Error::Kind kind;
        long status;
    };
    // Failing to reach or talk to a server (a refused port, a reset, TLS against plain HTTP) is a
    // connection error. A redirect to another scheme, a non-HTTP address, an empty one and a body
    // cut short are transfer errors; these keep the 302 or 200 already received. 404 and 500 are
    // status errors.
    const std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/", http::Error::Kind::connection, 0},
        {"reset before any answer", closing.url("/x"), http::Error::Kind::connection, 0},
        {"tls against a plain server", "https://127.0.0.1:" + std::to_string(server.port()) + "/missing",
         http::Error::Kind::connection, 0},
        {"not found", server.url("/missing"), http::Error::Kind::status, 404},
        {"server error", server.url("/broken"), http::Error::Kind::status, 500},
        {"redirect to ftp", server.url("/to-ftp"), http::Error::Kind::transfer, 302},
        {"redirect to a local file", server.url("/to-file"), http::Error::Kind::transfer, 302},
        {"scheme other than http", "file:///etc/hostname", http::Error::Kind::transfer, 0},
        {"empty address", "", http::Error::Kind::transfer, 0},
        {"connection dropped mid-body", server.url("/drops"), http::Error::Kind::transfer, 200},
    };
    for (const auto& c : cases) {
        for (bool head : {false, true}) {
            // A HEAD answer has no body to cut, so that case runs with GET only.
            if (head && c.name == "connection dropped mid-body") continue;
            auto error = failure_of([&] { head ? http::session().head(c.url) : http::session().get(c.url); });
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->kind(), c.kind) << c.name << (head ? " (HEAD): " : " (GET): ") << error->what();
            EXPECT_EQ(error->status(), c.status) << c.name;
            // is_connection_failure must agree with the kind in every case.
            EXPECT_EQ(error->is_connection_failure(), c.kind == http::Error::Kind::connection) << c.name;
        }
    }
    // A status error's message contains the status number.
    EXPECT_NE(std::string(failure_of([&] { http::session().get(server.url("/missing")); })->what()).find("404"),
              std::string::npos);
}

TEST(HttpSession, ASilentServerTimesOutAsAReadFailureNotAConnectionFailure) {
    LoopbackServer server;
    Content stalls = Content::bytes(pattern(100000));
    stalls.stall_after = 1000;
    server.serve("/stalls", stalls);

    http::Session session;  // its own, so the shortened time-out touches no one else
    // The first value is the connect time-out and the second the read time-out. One second of
    // silence after the first 1000 bytes must end the request well inside the five seconds
    // allowed.
    session.set_timeouts(std::chrono::seconds(15), std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    auto error = failure_of([&] { session.get(server.url("/stalls")); });
    ASSERT_TRUE(error);
    // The stall is a transfer error, because the connection itself was made.
    EXPECT_EQ(error->kind(), http::Error::Kind::transfer) << error->what();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A job's cancel token ends its own transfers under way within a second,
// however silent or slow the server, while another job's transfer goes on
// to its end; the process-wide closing flag plays no part. A request that
// starts with its token set already (the self-update installing on the way
// out) still goes through.
TEST(HttpSession, ACancelTokenStopsItsOwnTransfersButNotAnothersAndRefusesLaterOnesUnlessItLetsThem) {
    test::TempHome home;  // clears close_event before and after
    LoopbackServer server;
    Content stalls = Content::bytes(pattern(100000));
    stalls.stall_after = 1000;
    server.serve("/stalls", stalls);
    Content trickles = Content::bytes(pattern(100000));
    // 1000 bytes every 20 ms take about two seconds for 100000 bytes, so this stream is still
    // running when it is cancelled.
    trickles.piece = 1000;
    trickles.pause = std::chrono::milliseconds(20);
    server.serve("/trickles", trickles);
    // The other job's answer takes a few seconds: it is still coming when
    // the first job's transfer is cut.
    const std::string other_body = pattern(60000);
    Content other = Content::bytes(other_body);
    // 30 pieces of 2000 bytes, 100 ms apart: about three seconds in all.
    other.piece = 2000;
    other.pause = std::chrono::milliseconds(100);
    server.serve("/other", other);
    server.serve("/small", Content::bytes("small"));

    using Request = std::function<void(const std::string& url, const CancelToken& cancel)>;
    struct Case {
        const char* name;
        const char* path;
        Request request;
    };
    // A document request and a stream, each given the token as its last argument.
    const Case cases[] = {
        {"a document from a silent server", "/stalls",
         [](const std::string& url, const CancelToken& cancel) { http::session().get(url, {}, nullptr, cancel); }},
        {"a stream from a trickling server", "/trickles",
         [](const std::string& url, const CancelToken& cancel) {
             http::session().stream(
                 url, {}, {}, [](std::string_view) { return true; }, cancel);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // The token holds the flag, so setting the flag cancels every request made with mine.
        const auto flag = std::make_shared<Flag>();
        const CancelToken mine(flag);
        const CancelToken theirs(std::make_shared<Flag>());
        std::optional<http::Error> error;
        std::optional<http::Error> other_error;
        std::string other_came;
        std::thread request([&] { error = failure_of([&] { c.request(server.url(c.path), mine); }); });
        std::thread other_request([&] {
            other_error =
                failure_of([&] { other_came = http::session().get(server.url("/other"), {}, nullptr, theirs).body; });
        });
        // Waits until the server has seen both requests, so the cancel lands mid-transfer rather
        // than before either one starts.
        const bool both_asked =
            test::wait_until([&] { return server.count("GET", c.path) == 1 && server.count("GET", "/other") == 1; });
        // The process-wide closing flag plays no part: the other job's
        // transfer goes on under it.
        close_event.set();
        // The closing flag is set before the token; only the request carrying mine may end.
        flag->set();
        request.join();  // well before the fifteen seconds of silence
        other_request.join();
        ASSERT_TRUE(both_asked);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), http::Error::Kind::aborted) << error->what();
        // A cancelled transfer reports itself with the closing message.
        EXPECT_EQ(std::string(error->what()), "The launcher is closing.");
        EXPECT_FALSE(other_error) << other_error->what();
        // The other job received its whole body, even with close_event set.
        EXPECT_TRUE(other_came == other_body);
        // Cleared before the checks below and before the next case.
        close_event.clear();

        // A cancelled job starts no request; a token that lets late ones
        // (the self-update's on the way out) still fetches.
        const auto late = failure_of([&] { http::session().get(server.url("/small"), {}, nullptr, mine); });
        ASSERT_TRUE(late);
        EXPECT_EQ(late->kind(), http::Error::Kind::aborted) << late->what();
        // A token already set stops the request before it reaches the server: no GET for /small
        // arrives.
        EXPECT_EQ(server.count("GET", "/small"), 0);
        // The second argument lets this token fetch even though its flag is set.
        const CancelToken on_the_way_out(flag, true);
        EXPECT_EQ(http::session().get(server.url("/small"), {}, nullptr, on_the_way_out).body, "small");
    }
}

TEST(HttpSession, AConnectTimeOutIsAConnectionFailure) {
    test::FullListener full;
    http::Session session;
    // A one-second connect time-out; the request to this listener must then end as a connection
    // failure.
    session.set_timeouts(std::chrono::seconds(1), std::chrono::seconds(15));
    auto error = failure_of([&] { session.get(full.url("/")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::connection) << error->what();

    // The same after a redirect: the hop that cannot connect decides.
    LoopbackServer server;
    server.serve("/moved", Content::redirect(full.url("/")));
    auto redirected = failure_of([&] { session.get(server.url("/moved")); });
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->kind(), http::Error::Kind::connection) << redirected->what();
}

TEST(HttpSession, DocumentsOverTheSizeLimitFailLikeUnreadableOnes) {
    LoopbackServer server;
    // The limit counts body bytes. largest is a quoted string of exactly limit bytes (limit - 2
    // letters plus 2 quotes), and over is one byte more.
    const auto limit = static_cast<size_t>(http::DOCUMENT_SIZE_LIMIT);
    const std::string largest = "\"" + std::string(limit - 2, 'a') + "\"";
    const std::string over = "\"" + std::string(limit - 1, 'a') + "\"";
    for (bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
        for (const auto& [path, body] : {std::pair{"/largest.json", &largest}, std::pair{"/over.json", &over}}) {
            Content content = Content::json(*body);
            content.content_length = with_length;
            server.serve(path, content);
        }
        // A body of exactly the limit is accepted by get and parsed by get_json.
        EXPECT_EQ(http::session().get(server.url("/largest.json")).body.size(), limit);
        EXPECT_TRUE(http::session().get_json(server.url("/largest.json")).is_string());

        // One byte over fails the same way for get and get_json, with or without an announced
        // length: a transfer error whose message names the limit.
        for (bool as_json : {false, true}) {
            auto error = failure_of([&] {
                as_json ? (void)http::session().get_json(server.url("/over.json"))
                        : (void)http::session().get(server.url("/over.json"));
            });
            ASSERT_TRUE(error) << (as_json ? "get_json" : "get");
            EXPECT_EQ(error->kind(), http::Error::Kind::transfer);
            EXPECT_NE(std::string(error->what()).find("larger than " + std::to_string(limit) + " bytes"),
                      std::string::npos)
                << error->what();
        }
    }
}

TEST(HttpSession, AnEndlessDocumentIsNotReadPastTheLimitWhileStreamsAreNotLimited) {
    LoopbackServer server;
    std::atomic<size_t> sent{0};
    const size_t endless = 256u * 1024 * 1024;  // bounded, so a broken limit still ends
    server.handle("/endless.json", [&](const httplib::Request&, httplib::Response& response) {
        // Writes 64 KiB of spaces per call until 256 MiB and counts what the socket took. A false
        // from write means the client has gone, and the provider then stops.
        response.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= endless) {
                sink.done();
                return true;
            }
            static const std::string piece(65536, ' ');
            if (!sink.write(piece.data(), piece.size())) return false;
            sent += piece.size();
            return true;
        });
    });
    const std::string archive = pattern(3 * 1024 * 1024);
    server.serve("/archive.zip", Content::bytes(archive));

    http::Session session;
    // Sets a 1 MiB size limit and a 30 s deadline for this session's documents only.
    session.set_document_limits(1024 * 1024, std::chrono::seconds(30));
    auto error = failure_of([&] { session.get(server.url("/endless.json")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::transfer) << error->what();
    // What the socket buffers took besides the megabyte read, not the whole.
    EXPECT_LT(sent.load(), 64u * 1024 * 1024);

    // The same bytes as a download: streams have no size limit.
    EXPECT_THROW(session.get(server.url("/archive.zip")), http::Error);
    std::string received;
    session.stream(server.url("/archive.zip"), {}, {}, [&](std::string_view data) {
        received.append(data);
        return true;
    });
    EXPECT_TRUE(received == archive);
}

TEST(HttpSession, ATricklingServerMeetsTheDocumentDeadlineButAStreamDoesNot) {
    LoopbackServer server;
    Content trickle = Content::json("[" + std::string(78, ' ') + "]");  // 4 bytes every 100 ms: 2 s in all
    trickle.piece = 4;
    trickle.pause = std::chrono::milliseconds(100);
    server.serve("/slow.json", trickle);
    // A head that trickles too: 2 bytes every 50 ms, 5 s in all.
    test::TricklingListener slow_head(
        "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(200, 'a') + "\r\nContent-Length: 0\r\n\r\n", 2,
        std::chrono::milliseconds(50));

    http::Session session;  // its own, so the short deadline touches no one else
    // Keeps the usual size limit but allows 300 ms for a whole document, head included. Each
    // failure message must state that deadline.
    session.set_document_limits(http::DOCUMENT_SIZE_LIMIT, std::chrono::milliseconds(300));
    struct Case {
        const char* name;
        std::function<void()> request;
    };
    const Case cases[] = {
        {"get", [&] { session.get(server.url("/slow.json")); }},
        {"get_json", [&] { session.get_json(server.url("/slow.json")); }},
        {"head with a trickling head", [&] { session.head(slow_head.url("/index.json")); }},
        {"get with a trickling head", [&] { session.get(slow_head.url("/index.json")); }},
    };
    for (const auto& c : cases) {
        auto error = failure_of(c.request);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), http::Error::Kind::transfer) << c.name << ": " << error->what();
        EXPECT_NE(std::string(error->what()).find("300 ms"), std::string::npos) << c.name << ": " << error->what();
    }

    // Downloads keep the silence rule only: bytes keep coming, so it goes on.
    std::string received;
    session.stream(server.url("/slow.json"), {}, {}, [&](std::string_view data) {
        received.append(data);
        return true;
    });
    EXPECT_EQ(received, "[" + std::string(78, ' ') + "]");
}

// The minimum rate of downloads: the bytes of the last window decide, not
// the average since the start, and nothing is judged before a whole window.
TEST(RateFloor, JudgesTheBytesOfTheLastWindow) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        http::MinimumRate rate;
        // Bytes a second during the first 10 s, and after.
        std::uint64_t early;
        std::uint64_t late;
        // When it is first judged too slow (whole seconds), or never in 60 s.
        std::optional<double> too_slow_at;
    };
    // With a 1024-a-second floor over 30 s, a steady 500 bytes a second is first judged once a
    // whole window has passed, at 30 s. "A trickle, then fast" never is, since by 30 s the window
    // holds 20 s of fast bytes. A floor of 0 never judges.
    const Case cases[] = {
        {"steady above the floor", {1024, 30s}, 2048, 2048, std::nullopt},
        {"just above the floor", {1024, 30s}, 1030, 1030, std::nullopt},
        {"a trickle from the start", {1024, 30s}, 500, 500, 30},
        {"fast, then a trickle", {1024, 30s}, 100000, 20, 40},
        {"a trickle, then fast", {1024, 30s}, 20, 100000, std::nullopt},
        {"a short window", {1024, 5s}, 500, 500, 5},
        {"no floor", {0, 30s}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each tenth of a second for up to 60 s, too_slow gets the time and the running byte
        // total, and the loop stops at the first true.
        http::RateFloor floor(c.rate);
        const auto start = http::RateFloor::Clock::now();
        std::uint64_t bytes = 0;
        std::optional<double> judged;
        for (int tenth = 0; tenth <= 600 && !judged; ++tenth) {
            // Adds a tenth of the per-second rate per step: the early rate through 10 s, the late
            // one after. E.g. 500 a second adds 50 a tenth.
            if (tenth > 0) bytes += (tenth <= 100 ? c.early : c.late) / 10;
            if (floor.too_slow(start + std::chrono::milliseconds(100 * tenth), bytes)) judged = tenth / 10.0;
        }
        if (!c.too_slow_at) {
            EXPECT_EQ(judged, std::nullopt) << c.name;
        } else {
            ASSERT_TRUE(judged) << c.name;
            // Samples are kept 1/32 of the window apart.
            EXPECT_GE(*judged, *c.too_slow_at) << c.name;
            // For a 30 s window the sample spacing is 30 / 32, about 0.94 s, plus 0.2 s of slack.
            EXPECT_LE(*judged, *c.too_slow_at + c.rate.window.count() / 1000.0 / 32 + 0.2) << c.name;
        }
    }
}

// A stream whose head trickles in never starts its body: the floor ends it.
TEST(HttpSession, AStreamUnderTheMinimumRateFailsAsTransient) {
    test::TricklingListener slow_head("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(2000, 'a') + "\r\n\r\n", 2,
                                      std::chrono::milliseconds(50));
    http::Session session;
    // A floor of 1 KiB a second over one second. The head, about 2 KB arriving at 40 bytes a
    // second, would take some 50 s, so the floor ends the stream long before any body.
    session.set_minimum_rate({1024, std::chrono::seconds(1)});
    auto error = failure_of([&] { session.stream(slow_head.url("/pack.zip"), {}, {}, {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::transfer);
    // A too-slow failure is transient. Its message gives the floor in KiB/s, the window and the
    // URL.
    EXPECT_TRUE(error->transient());
    EXPECT_EQ(std::string(error->what()), "Too slow: less than 1.0KiB/s over 1 s (" + slow_head.url("/pack.zip") + ")");
}

TEST(HttpSession, VerifiesTlsPeers) {
    test::TempDir dir;
    const auto cert = dir / "cert.pem";
    const auto key = dir / "key.pem";
    // Makes a one-day self-signed certificate for the loopback address with openssl.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '" +
                                key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    // Binds first, so the port is known, then listens on its own thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const bool running = test::wait_until([&] { return server.is_running(); });
    std::optional<http::Error> error;
    // The certificate is self-signed, so no trusted authority vouches for it, and verification
    // must fail as a connection error.
    if (running) error = failure_of([&] { http::session().get("https://127.0.0.1:" + std::to_string(port) + "/"); });
    // Stopped and joined before the assertions, so a failing ASSERT never destroys a thread that
    // is still joinable.
    server.stop();
    thread.join();
    ASSERT_TRUE(running);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::connection) << error->what();
}

TEST(HttpSession, ServesSeveralThreadsAtOnce) {
    LoopbackServer server;
    std::vector<std::string> bodies;
    for (int i = 0; i < 6; ++i) {
        // Six sizes 3001 bytes apart, so a body handed to the wrong thread would not match.
        bodies.push_back(pattern(100000 + static_cast<size_t>(i) * 3001));
        server.serve("/file" + std::to_string(i), Content::bytes(bodies.back()));
    }
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                // A failure is counted, never thrown: it would end the whole test program.
                try {
                    if (http::session().get(server.url("/file" + std::to_string(i))).body ==
                        bodies[static_cast<size_t>(i)])
                        ++good;
                } catch (const std::exception&) {
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 6 threads times 5 rounds: every request must come back with its own body.
    EXPECT_EQ(good.load(), 30);
}

}  // namespace
}  // namespace zuno
