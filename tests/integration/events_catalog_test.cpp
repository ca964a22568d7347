// The event catalog from a community portal and repositories served on
// loopback.
#include "events/events.hpp"

#include "core/config.hpp"
#include "core/documents.hpp"
#include "core/helpers.hpp"
#include "core/memory_budget.hpp"
#include "packages/packages.hpp"
#include "support/http_server.hpp"
#include "support/reverse_answers.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace zuno {
namespace {

using test::Content;
using test::has_line;
using test::LoopbackServer;
using test::take_log;

using Names = std::vector<std::string>;
using Hosts = std::vector<std::pair<std::string, std::string>>;

// Copies the record's hosts in their iteration order, so comparisons check the order of the hosts
// as well as their content.
Hosts hosts_of(const EventRecord& record) {
    return {record.hosts.begin(), record.hosts.end()};
}

class EventCatalogTest : public ::testing::Test {
protected:
    // repo and event_catalog are shared objects, so they are reset before and after every test to
    // keep state from passing between tests. The repository list names r1 before r2, and the
    // numbering of repository events follows that order.
    void SetUp() override {
        repo.reset();
        event_catalog.reset();
        CONFIG.set("distribution-url", server.url("/dist/"));
        CONFIG.set("portal-url", server.url("/portal/"));
        fs::create_directories(home.config_dir() / "repos");
        fs::create_directories(home.data_dir() / "packs");
        server.serve("/dist/packages.json", Content::json("{}"));
        server.serve("/dist/repos/", Content::json("{\"repos\": [\"" + server.url("/r1.json") + "\", \"" +
                                                   server.url("/r2.json") + "\"]}"));
        server.serve("/r1.json", Content::json(R"({"name": "Repo One", "events": {
            "cup": {},
            "shared": {"title": "From the repository", "packages": ["a"]}
        }})"));
        // Besides its own members, r2's cup carries host and ip members; the first test shows
        // repository events ignore them.
        server.serve("/r2.json", Content::json(R"({"name": "Repo Two", "events": {
            "cup": {"title": "Second cup", "date": "01-02-2031 18:30", "packages": ["b", "local"],
                    "hosts": {"Main": "TBA", "Side": "10.0.0.2"}, "category": "drift",
                    "url": "https://example.invalid/cup", "host": "ignored", "ip": "1.1.1.1"}
        }})"));
    }
    // Resets the shared objects so the next test starts from an empty repository and catalog.
    void TearDown() override {
        repo.reset();
        event_catalog.reset();
    }

    // An event page, answered only when asked for as JSON.
    void serve_page(const std::string& path, const std::string& body) {
        // Answers only when return-as=json is the request's one query parameter; anything else
        // gets 404. A page served this way therefore proves that the catalog asks for exactly that
        // query.
        server.handle(path, [body](const httplib::Request& request, httplib::Response& response) {
            if (request.get_param_value("return-as") != "json" || request.params.size() != 1) {
                response.status = 404;
                return;
            }
            response.set_content(body, "application/json");
        });
    }
    void serve_index(const std::string& body) { server.serve("/portal/events-data", Content::json(body)); }

    // A portal with good pages and every way a page can fail.
    void serve_portal() {
        // Key order matters: portal events are listed in index order. rally has an absolute
        // address with "./" in it, fallback has a path from the server root, and shared-0001 is a
        // key that a repository event also makes.
        serve_index(R"({
            "cup": {"url": "events/cup", "note": "other members are ignored"},
            "broken": {"url": "events/broken"},
            "nodate": {"url": "events/nodate"},
            "noevent": {"url": "events/noevent"},
            "notjson": {"url": "events/notjson"},
            "rally": {"url": ")" +
                    server.url("/elsewhere/./rally") + R"("},
            "nullish": {"url": "events/nullish"},
            "fallback": {"url": "/portal/events/fallback"},
            "emptyhost": {"url": "events/emptyhost"},
            "both": {"url": "events/both"},
            "shared-0001": {"url": "events/shared"}
        })");
        serve_page("/portal/events/cup", R"({"header": {"title": "Cup", "date": "05-06-2030 20:00", "event": {
            "packages": ["game_files", "default"], "hosts": {"EU": "1.2.3.4", "US": "TBA"}, "category": "race"}}})");
        // broken, nodate, noevent and notjson each fail in their own way. The log checks below
        // expect a per-event failure line for each of them, and none of them is listed.
        server.serve("/portal/events/broken", Content::error(500));
        serve_page("/portal/events/nodate", R"({"header": {"title": "No date", "event": {}}})");
        serve_page("/portal/events/noevent", R"({"header": {"title": "No event", "date": "1-1-2030 1:00"}})");
        serve_page("/portal/events/notjson", "<html>not json</html>");
        serve_page("/elsewhere/rally", R"({"header": {"title": "Rally", "date": "1-1-2030 1:00", "event": {}}})");
        // With no hosts object, the host/ip and host2/ip2 pairs become the hosts, in that order.
        serve_page("/portal/events/fallback", R"({"header": {"title": "Fallback", "date": "1-1-2030 1:00",
            "event": {"host": "First", "ip": "10.1.1.1", "host2": "Second", "ip2": "10.2.2.2"}}})");
        // The pair with an empty host name is dropped, host2 without ip2 gets an empty address,
        // and the empty hosts object falls back to the pairs.
        serve_page("/portal/events/emptyhost", R"({"header": {"title": "Empty host", "date": "1-1-2030 1:00",
            "event": {"host": "", "ip": "10.1.1.1", "host2": "Only", "hosts": {}}}})");
        // A non-empty hosts object wins, and the host/ip fallback is ignored.
        serve_page("/portal/events/both", R"({"header": {"title": "Both", "date": "1-1-2030 1:00",
            "event": {"hosts": {"Listed": "10.0.0.9"}, "host": "Fallback", "ip": "10.1.1.1"}}})");
        serve_page("/portal/events/nullish", R"({"header": {"title": "Nullish", "date": "1-1-2030 1:00",
            "event": {"packages": null, "hosts": null, "category": null, "host": "Only", "ip": null,
                      "host2": null, "ip2": null}}})");
        serve_page("/portal/events/shared", R"({"header": {"title": "Portal shared", "date": "1-1-2030 1:00",
            "event": {}}})");
    }

    // at() throws for a key that is not there, which fails the test at the lookup.
    const EventRecord& event(const std::string& key) const { return event_catalog.events()->at(key); }

    test::TempHome home;
    LoopbackServer server;
};

TEST_F(EventCatalogTest, PortalThenRepositoryEvents) {
    serve_portal();
    // Builds the repository information first, because the catalog appends each repository's
    // events after the portal's.
    repo.generate_package_info(true);
    take_log();

    ASSERT_TRUE(event_catalog.download_events());

    // The repository event keyed like a portal event takes its place.
    EXPECT_EQ(event_catalog.get_event_names(), (Names{"cup", "rally", "nullish", "fallback", "emptyhost", "both",
                                                      "shared-0001", "cup-0000", "cup-0002"}));
    EXPECT_TRUE(event_catalog.is_connected);

    const EventRecord& cup = event("cup");
    EXPECT_EQ(cup.title, "Cup");
    EXPECT_EQ(cup.date, "05-06-2030 20:00");
    EXPECT_EQ(cup.packages, (Names{"game_files", "default"}));
    EXPECT_EQ(hosts_of(cup), (Hosts{{"EU", "1.2.3.4"}, {"US", "TBA"}}));
    EXPECT_EQ(cup.category, "race");
    EXPECT_EQ(cup.url, server.url("/portal/events/cup"));
    // Every portal event gets the same fixed source name, and repository events get their
    // repository's name.
    EXPECT_EQ(cup.source, "Kelmo I/O");

    // An absolute address stays as the index wrote it.
    EXPECT_EQ(event("rally").url, server.url("/elsewhere/./rally"));
    // Members given as null count as absent.
    EXPECT_TRUE(event("nullish").packages.empty());
    EXPECT_EQ(event("nullish").category, "");
    // A host with a null address is kept with an empty address.
    EXPECT_EQ(hosts_of(event("nullish")), (Hosts{{"Only", ""}}));
    EXPECT_TRUE(event("rally").packages.empty());
    EXPECT_TRUE(event("rally").hosts.empty());
    EXPECT_EQ(event("rally").category, "");
    EXPECT_EQ(event("fallback").url, server.url("/portal/events/fallback"));
    EXPECT_EQ(hosts_of(event("fallback")), (Hosts{{"First", "10.1.1.1"}, {"Second", "10.2.2.2"}}));
    EXPECT_EQ(hosts_of(event("emptyhost")), (Hosts{{"Only", ""}}));
    EXPECT_EQ(hosts_of(event("both")), (Hosts{{"Listed", "10.0.0.9"}}));

    const EventRecord& shared = event("shared-0001");
    EXPECT_EQ(shared.title, "From the repository");
    EXPECT_EQ(shared.source, "Repo One");

    // A repository event without members.
    const EventRecord& bare = event("cup-0000");
    // A repository event with no members gets "N/A" for title and date, and its repository's
    // address as its url.
    EXPECT_EQ(bare.title, "N/A");
    EXPECT_EQ(bare.date, "N/A");
    EXPECT_TRUE(bare.packages.empty());
    EXPECT_TRUE(bare.hosts.empty());
    EXPECT_EQ(bare.category, "");
    EXPECT_EQ(bare.url, server.url("/r1.json"));
    EXPECT_EQ(bare.source, "Repo One");

    // Repository events have no host fallback.
    const EventRecord& second = event("cup-0002");
    EXPECT_EQ(second.title, "Second cup");
    EXPECT_EQ(second.date, "01-02-2031 18:30");
    EXPECT_EQ(second.packages, (Names{"b", "local"}));
    EXPECT_EQ(hosts_of(second), (Hosts{{"Main", "TBA"}, {"Side", "10.0.0.2"}}));
    EXPECT_EQ(second.category, "drift");
    EXPECT_EQ(second.url, "https://example.invalid/cup");
    EXPECT_EQ(second.source, "Repo Two");

    const std::string log = take_log();
    // Portal events are logged by their page address, and repository events by their key.
    EXPECT_TRUE(has_line(log, "Adding event: " + server.url("/portal/events/cup") + "\n"));
    for (const char* key : {"broken", "nodate", "noevent", "notjson"})
        EXPECT_TRUE(has_line(log, std::string("Could not get information for event ") + key + ".\n  ")) << key;
    for (const char* key : {"cup-0000", "shared-0001", "cup-0002"})
        EXPECT_TRUE(has_line(log, std::string("Adding event: ") + key + "\n")) << key;
    // This line is kept for a refresh that fails as a whole, so a few broken pages must not
    // produce it.
    EXPECT_FALSE(has_line(log, "Could not get event information."));
}

TEST_F(EventCatalogTest, RefreshStartsOverAndRenumbers) {
    serve_portal();
    repo.generate_package_info(true);
    ASSERT_TRUE(event_catalog.download_events());

    // One repository fewer and one portal event gone.
    serve_index(R"({"rally": {"url": ")" + server.url("/elsewhere/rally") + R"("}})");
    server.serve("/dist/repos/", Content::json("{\"repos\": [\"" + server.url("/r2.json") + "\"]}"));
    repo.generate_package_info(true);
    ASSERT_TRUE(event_catalog.download_events());

    // Numbering starts again from zero, so r2's cup now becomes cup-0000.
    EXPECT_EQ(event_catalog.get_event_names(), (Names{"rally", "cup-0000"}));
    EXPECT_EQ(event("cup-0000").source, "Repo Two");
}

TEST_F(EventCatalogTest, IndexMemberWithoutUrlEndsTheRefresh) {
    // Two malformed members: one object without a url, and one plain string instead of an object.
    const std::string indexes[] = {
        R"({"first": {"url": "events/first"}, "bad": {"link": "events/first"}, "after": {"url": "events/first"}})",
        R"({"first": {"url": "events/first"}, "bad": "events/first", "after": {"url": "events/first"}})",
    };
    serve_page("/portal/events/first", R"({"header": {"title": "First", "date": "1-1-2030 1:00", "event": {}}})");
    repo.generate_package_info(true);
    for (const std::string& index : indexes) {
        SCOPED_TRACE(index);
        event_catalog.reset();
        serve_index(index);
        server.clear_requests();

        // The bad member makes the refresh throw std::runtime_error.
        EXPECT_THROW(event_catalog.download_events(), std::runtime_error);

        // The events read before the bad member are kept. With one GET of the shared page,
        // "after", which points at the same page, was never asked for.
        EXPECT_EQ(event_catalog.get_event_names(), Names{"first"});
        EXPECT_EQ(server.count("GET", "/portal/events/first"), 1);
    }
}

TEST_F(EventCatalogTest, FailingIndexKeepsTheOldList) {
    serve_portal();
    repo.generate_package_info(true);
    ASSERT_TRUE(event_catalog.download_events());
    const Names before = event_catalog.get_event_names();
    take_log();

    struct Case {
        const char* name;
        std::string portal_url;
        Content index;
        bool connected;
    };
    // Only an unreachable portal clears is_connected. A portal that answers, even with an error
    // status or bad data, counts as reached. 1e309 is larger than the biggest double.
    const Case cases[] = {
        {"unreachable", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/", {}, false},
        {"error status", server.url("/portal/"), Content::error(503), true},
        {"not JSON", server.url("/portal/"), Content::json("<html></html>", "text/html"), true},
        {"not an object", server.url("/portal/"), Content::json(R"(["cup"])"), true},
        {"number out of range", server.url("/portal/"), Content::json(R"({"cup": {"url": "events/cup", "n": 1e309}})"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CONFIG.set("portal-url", c.portal_url);
        server.serve("/portal/events-data", c.index);

        EXPECT_FALSE(event_catalog.download_events());

        EXPECT_EQ(event_catalog.is_connected, c.connected);
        // A failed refresh publishes nothing, so the list from before the failures stays as it
        // was.
        EXPECT_EQ(event_catalog.get_event_names(), before);
        EXPECT_TRUE(has_line(take_log(), "Could not get event information.\n  "));
    }

    // The next good refresh marks the portal reachable again.
    CONFIG.set("portal-url", server.url("/portal/"));
    serve_portal();
    EXPECT_TRUE(event_catalog.download_events());
    EXPECT_TRUE(event_catalog.is_connected);
}

// Pages whose bodies are over a document's share are refused by name; the
// rest of the portal's events come through, and what a page holds is dropped
// as soon as its record is made.
TEST_F(EventCatalogTest, HostilePagesAreRefusedAndTheOthersRead) {
    // The second limit is the share a single document may take, which the refusal quotes as 1 MiB.
    // The first limit bounds the peak, checked at the end of the test.
    fetch_budget().set_limits(4 * MIB, MIB);
    std::string index = "{";
    for (int i = 0; i < 12; ++i) {
        const std::string name = "e" + std::to_string(i);
        index += "\"" + name + "\": {\"url\": \"events/" + name + "\"},";
        std::string page = R"({"header": {"title": "Event )" + name + R"(", "date": "1-1-2030 1:00", "event": {}})";
        // Every third page carries 2 MB of junk in a member nobody reads.
        if (i % 3 == 0) page += ", \"junk\": \"" + std::string(2000000, 'x') + "\"";
        serve_page("/portal/events/" + name, page + "}");
    }
    // Turns the trailing comma after the last member into the closing brace.
    index.back() = '}';
    serve_index(index);
    take_log();

    ASSERT_TRUE(event_catalog.download_events());
    const std::string log = take_log();
    Names expected;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "e" + std::to_string(i);
        if (i % 3 == 0) {
            EXPECT_TRUE(has_line(log, "Could not get information for event " + name + ".\n  The document from '" +
                                          server.url("/portal/events/" + name) +
                                          "?return-as=json' would take more than 1 MiB of memory."))
                << name;
        } else {
            expected.push_back(name);
        }
    }
    // The eight pages that stayed under the limit come through in index order: e1, e2, e4, e5, e7,
    // e8, e10, e11.
    EXPECT_EQ(event_catalog.get_event_names(), expected);
    EXPECT_EQ(event("e1").title, "Event e1");
    // With every page's data dropped after its record is made, the budget is back to zero once the
    // refresh ends.
    EXPECT_EQ(fetch_budget().used(), 0u);
    EXPECT_LE(fetch_budget().peak(), 4 * MIB);
}

TEST_F(EventCatalogTest, UnreachablePortalAtFirstRefreshAddsNoRepositoryEvents) {
    repo.generate_package_info(true);
    // r1 does have events, so the empty result below comes from the unreachable portal and not
    // from missing repository data.
    ASSERT_FALSE(repo.repo_info()->at(server.url("/r1.json")).events.empty());
    CONFIG.set("portal-url", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/");

    EXPECT_FALSE(event_catalog.download_events());

    EXPECT_TRUE(event_catalog.events()->empty());
    EXPECT_FALSE(event_catalog.is_connected);
}

TEST_F(EventCatalogTest, RefreshDuringACatalogBuildSeesThatBuildsRepositories) {
    serve_index("{}");
    // The second repository answers slowly, so the build holds the lock
    // while the event refresh reads the portal.
    Content slow = Content::json(R"({"name": "Repo Two", "events": {"late": {}}})");
    // The 300 ms pause keeps the build holding the lock while the event refresh runs.
    slow.pause = std::chrono::milliseconds(300);
    server.serve("/r2.json", slow);

    auto build = std::async(std::launch::async, [] { return repo.generate_package_info(true); });
    // A HEAD request for r2 shows the build is under way before the refresh starts.
    ASSERT_TRUE(test::wait_until([&] { return server.count("HEAD", "/r2.json") > 0; }));
    const bool refreshed = event_catalog.download_events();
    build.get();

    EXPECT_TRUE(refreshed);
    // The events come from the repositories of the running build: late-0002 is the slow r2's only
    // event.
    EXPECT_EQ(event_catalog.get_event_names(), (Names{"cup-0000", "shared-0001", "late-0002"}));
}

TEST_F(EventCatalogTest, ASnapshotStaysWholeWhileARefreshPublishesTheNext) {
    serve_index(R"({"rally": {"url": "events/rally"}})");
    serve_page("/portal/events/rally", R"({"header": {"title": "Rally", "date": "1-1-2030 1:00", "event": {}}})");
    repo.generate_package_info(true);
    ASSERT_TRUE(event_catalog.download_events());
    // The snapshot is a shared pointer, so the later comparisons test whether the same object or a
    // new one was published.
    const auto taken = event_catalog.events();
    const Names names_taken = taken->keys();
    ASSERT_EQ(names_taken, (Names{"rally", "cup-0000", "shared-0001", "cup-0002"}));

    // The next refresh stops inside its first event page until released.
    serve_index(R"({"cup": {"url": "events/cup"}})");
    // The gate holds the handler inside its reply until release, so the refresh is known to be
    // midway through.
    test::RequestGate gate;
    server.handle("/portal/events/cup", [hold = gate.hold()](const httplib::Request&, httplib::Response& response) {
        hold();
        response.set_content(R"({"header": {"title": "Cup", "date": "1-1-2031 1:00", "event": {}}})",
                             "application/json");
    });
    auto refresh = std::async(std::launch::async, [] { return event_catalog.download_events(); });
    ASSERT_TRUE(gate.wait_reached());

    // Mid-refresh, readers still get the whole last list.
    EXPECT_EQ(event_catalog.events(), taken);
    EXPECT_EQ(event_catalog.get_event_names(), names_taken);

    gate.release();
    ASSERT_TRUE(refresh.get());

    // The refresh has published a new object, and the snapshot taken earlier is left as it was.
    EXPECT_NE(event_catalog.events(), taken);
    EXPECT_EQ(event_catalog.get_event_names(), (Names{"cup", "cup-0000", "shared-0001", "cup-0002"}));
    // What the reader took is untouched by the publication.
    EXPECT_EQ(taken->keys(), names_taken);
    EXPECT_EQ(taken->at("rally").title, "Rally");
    EXPECT_FALSE(taken->contains("cup"));
}

// The event pages are fetched at once and taken in index order: pages that
// answer in the reverse order give the same list and log, and nothing past a
// broken member is asked for.
TEST_F(EventCatalogTest, PagesAnsweringInReverseOrderKeepTheIndexOrder) {
    // Each of the four pages waits until the pages after it in the list have answered, so d
    // answers first and a last. This works only if all four requests are in flight at once;
    // otherwise the gate times out.
    test::ReverseAnswers gate({"/portal/events/a", "/portal/events/b", "/portal/events/c", "/portal/events/d"});
    for (const char* name : {"a", "b", "c", "d", "after"}) {
        const std::string path = std::string("/portal/events/") + name;
        // b answers 500, so it fails in place while its neighbours are read.
        const int status = path == "/portal/events/b" ? 500 : 200;
        const std::string body =
            std::string(R"({"header": {"title": "Event )") + name + R"(", "date": "1-1-2030 1:00", "event": {}}})";
        server.handle(path, [&gate, path, status, body](const httplib::Request&, httplib::Response& response) {
            gate.wait_turn(path);
            response.status = status;
            response.set_content(body, "application/json");
            gate.answered(path);
        });
    }
    // "broken" has no url, which makes the refresh throw once the pages before it are taken, so
    // "after" is never fetched.
    serve_index(R"({"a": {"url": "events/a"}, "b": {"url": "events/b"}, "c": {"url": "events/c"},
                    "d": {"url": "events/d"}, "broken": {}, "after": {"url": "events/after"}})");
    take_log();

    EXPECT_THROW(event_catalog.download_events(), std::runtime_error);
    const std::string log = take_log();

    ASSERT_FALSE(gate.timed_out()) << "the pages were not fetched at once";
    EXPECT_EQ(gate.order(), (Names{"/portal/events/d", "/portal/events/c", "/portal/events/b", "/portal/events/a"}));
    EXPECT_EQ(event_catalog.get_event_names(), (Names{"a", "c", "d"}));
    EXPECT_EQ(event("a").title, "Event a");
    EXPECT_EQ(event("c").url, server.url("/portal/events/c"));
    EXPECT_EQ(server.count("GET", "/portal/events/after"), 0);

    const Names in_order{
        "Adding event: " + server.url("/portal/events/a"), "Adding event: " + server.url("/portal/events/b"),
        "Could not get information for event b.",          "Adding event: " + server.url("/portal/events/c"),
        "Adding event: " + server.url("/portal/events/d"),
    };
    // at moves past each match, so each line must come after the one before it in the log.
    std::size_t at = 0;
    for (const auto& line : in_order) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << log;
        at = found + line.size();
    }
    EXPECT_FALSE(has_line(log, "events/after"));
}

// Everything the list shows, one line per event.
Names summary(const EventMap& events) {
    Names lines;
    for (const auto& [key, e] : events) {
        std::string line =
            key + " | " + e.title + " | " + e.date + " | " + e.category + " | " + e.url + " | " + e.source;
        for (const auto& package : e.packages) line += " | " + package;
        for (const auto& [host, address] : e.hosts) line += " | " + host + "=" + address;
        lines.push_back(line);
    }
    return lines;
}

class RefreshEventsTest : public EventCatalogTest {
protected:
    // Serves the index and both pages through kind.on, which the tests below rely on to answer a
    // conditional request for unchanged content with 304 and no body.
    void serve_validated(const test::ValidatorKind& kind) {
        server.serve("/portal/events-data",
                     kind.on(Content::json(R"({"cup": {"url": "events/cup"}, "rally": {"url": "events/rally"}})")));
        server.serve("/portal/events/cup", kind.on(Content::json(cup_page("Cup"))));
        server.serve("/portal/events/rally",
                     kind.on(Content::json(R"({"header": {"title": "Rally", "date": "1-1-2030 1:00", "event": {
                         "host": "First", "ip": "10.1.1.1", "category": "rally"}}})")));
    }
    // The page's title is the only part that varies, so a changed page differs from the first one
    // in its title alone.
    static std::string cup_page(const std::string& title) {
        return R"({"header": {"title": ")" + title + R"(", "date": "05-06-2030 20:00", "event": {
            "packages": ["a", "default"], "hosts": {"EU": "1.2.3.4", "US": "TBA"}}}})";
    }
    // The conditional headers of every request to the portal.
    std::vector<std::pair<std::string, std::string>> portal_conditions() const {
        // Collects If-None-Match and If-Modified-Since for each request under /portal/. A header
        // that was not sent gives an empty string, which is what the first fetch expects.
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& request : server.requests())
            if (request.path.rfind("/portal/", 0) == 0)
                seen.emplace_back(request.header("If-None-Match"), request.header("If-Modified-Since"));
        return seen;
    }
    fs::path page_cache(const std::string& path) const {
        // A page's cache file is named by hashed_string of its full address, including the
        // ?return-as=json query.
        return home.config_dir() / "events" / (hashed_string(server.url(path) + "?return-as=json") + ".json");
    }
};

TEST_F(RefreshEventsTest, UnchangedPagesComeFromTheCacheAndChangedOnesReplaceIt) {
    repo.generate_package_info(true);
    for (const auto& kind : test::validator_kinds()) {
        SCOPED_TRACE(kind.name);
        // Clears the cache for each validator kind, so the first refresh of each pass sends no
        // conditional headers.
        fs::remove_all(home.config_dir() / "events");
        serve_validated(kind);
        server.clear_requests();
        take_log();
        ASSERT_TRUE(event_catalog.download_events());
        const std::string first_log = take_log();
        const Names first = summary(*event_catalog.events());
        // Three requests: the index and the two pages.
        ASSERT_EQ(portal_conditions().size(), 3u);
        for (const auto& seen : portal_conditions()) EXPECT_EQ(seen, (std::pair<std::string, std::string>()));

        // Nothing changed: the index and both pages are asked with their
        // validators and answered 304 without body.
        server.clear_requests();
        ASSERT_TRUE(event_catalog.download_events());
        EXPECT_EQ(take_log(), first_log);
        EXPECT_EQ(summary(*event_catalog.events()), first);
        EXPECT_EQ(server.body_bytes(), 0u);
        // All three requests carry this kind's validators, and no body was sent back.
        EXPECT_EQ(portal_conditions(), (std::vector(3, std::pair(kind.etag, kind.last_modified))));

        // A changed page comes whole and is asked for with its own
        // validators next time.
        server.serve("/portal/events/cup", kind.on(Content::json(cup_page("Cup, moved")), true));
        ASSERT_TRUE(event_catalog.download_events());
        EXPECT_EQ(event("cup").title, "Cup, moved");
        server.clear_requests();
        ASSERT_TRUE(event_catalog.download_events());
        EXPECT_EQ(event("cup").title, "Cup, moved");
        EXPECT_EQ(event("cup").packages, (Names{"a", "default"}));
        EXPECT_EQ(server.body_bytes(), 0u);
        const auto seen = portal_conditions();
        // Only the cup page was changed, so exactly one request carries the changed validators.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), std::pair(kind.changed_etag, kind.changed_last_modified)), 1);
    }
}

// An event page in any layout and script is cached, and an unchanged page
// is read back from that cache as it was.
TEST_F(RefreshEventsTest, PagesInAnyLayoutAndScriptAreCachedAndReadBack) {
    repo.generate_package_info(true);
    const test::ValidatorKind& kind = test::validator_kinds().front();
    // One title is plain ASCII and the other three hold multi-byte UTF-8 sequences.
    for (const std::string title :
         {"Plain cup", "N\xC3\xA4me \xC3\xA9t\xC3\xA9", "\xE5\x90\x8D\xE5\x89\x8D \xE2\x82\xAC",
          "\xF0\x9F\x8F\x81 flag \xF0\x9F\x9A\x97"}) {
        // An indent of -1 dumps the page on one line, and 2 prints it with indentation.
        for (const int indent : {-1, 2}) {
            SCOPED_TRACE(title + (indent < 0 ? ", compact" : ", pretty"));
            fs::remove_all(home.config_dir() / "events");
            const Json page = {{"header",
                                {{"title", title},
                                 {"date", "05-06-2030 20:00"},
                                 {"event", {{"packages", {"a", "default"}}, {"hosts", {{"EU", "1.2.3.4"}}}}}}}};
            server.serve("/portal/events-data", kind.on(Content::json(R"({"cup": {"url": "events/cup"}})")));
            server.serve("/portal/events/cup", kind.on(Content::json(page.dump(indent, ' ', false))));
            ASSERT_TRUE(event_catalog.download_events());
            EXPECT_TRUE(fs::exists(page_cache("/portal/events/cup")));
            const Names first = summary(*event_catalog.events());

            server.clear_requests();
            ASSERT_TRUE(event_catalog.download_events());
            EXPECT_EQ(server.body_bytes(), 0u) << "the unchanged page was fetched whole";
            EXPECT_EQ(summary(*event_catalog.events()), first);
            EXPECT_EQ(event("cup").title, title);
        }
    }
}

TEST_F(RefreshEventsTest, APageWithoutItsCacheIsAskedForWholeAndGonePagesLeaveNoCache) {
    repo.generate_package_info(true);
    serve_validated(test::validator_kinds().front());
    ASSERT_TRUE(event_catalog.download_events());
    ASSERT_TRUE(fs::exists(page_cache("/portal/events/cup")));
    // Only cup's cache file is removed; rally's cache file and both validator files stay in place.
    fs::remove(page_cache("/portal/events/cup"));
    server.clear_requests();

    ASSERT_TRUE(event_catalog.download_events());
    EXPECT_EQ(event("cup").title, "Cup");
    EXPECT_EQ(event("rally").category, "rally");
    // Returns the If-None-Match header of the first request made to the given path, or "not asked"
    // when there was none.
    const auto conditions_of = [&](const std::string& path) {
        for (const auto& request : server.requests())
            if (request.path == path) return request.header("If-None-Match");
        return std::string("not asked");
    };
    // Without its cache, cup is asked for with no validator, while rally still sends the one it
    // has stored.
    EXPECT_EQ(conditions_of("/portal/events/cup"), "");
    EXPECT_EQ(conditions_of("/portal/events/rally"), "\"v1\"");
    EXPECT_TRUE(fs::exists(page_cache("/portal/events/cup"))) << "written again";

    // An event the index no longer lists takes its copy along.
    serve_index(R"({"rally": {"url": "events/rally"}})");
    ASSERT_TRUE(event_catalog.download_events());
    EXPECT_FALSE(fs::exists(page_cache("/portal/events/cup")));
    EXPECT_FALSE(fs::exists(validators_path(page_cache("/portal/events/cup"))));
    EXPECT_TRUE(fs::exists(validators_path(page_cache("/portal/events/rally"))));
    // Repository events keep their numbering, because the repositories are unchanged.
    EXPECT_EQ(event_catalog.get_event_names(), (Names{"rally", "cup-0000", "shared-0001", "cup-0002"}));
}

}  // namespace
}  // namespace zuno
