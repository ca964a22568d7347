// Building the package catalog from a real distribution server on loopback,
// from cache files and from seed copies.
#include "core/config.hpp"
#include "core/documents.hpp"
#include "core/helpers.hpp"
#include "core/json_io.hpp"
#include "core/memory_budget.hpp"
#include "packages/packages.hpp"
#include "support/http_server.hpp"
#include "support/reverse_answers.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

namespace zuno {
namespace {

using test::Content;
using test::has_line;
using test::LoopbackServer;
using test::read_file;
using test::take_log;
using test::write_file;

// keys() returns the names in the map's own order, so the comparisons below check order as well as
// membership.
std::vector<std::string> names_of(const PackageMap& map) {
    return map.keys();
}
std::vector<std::string> names_of(const RepoMap& map) {
    return map.keys();
}

// The members are declared at the end and built in that order: home, server, app, catalog. SetUp
// needs the server's address, so it runs after all of them are built.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every build asks this loopback server for the main list and the repository list.
        CONFIG.set("distribution-url", server.url("/dist/"));
        fs::create_directories(home.config_dir() / "repos");
        fs::create_directories(home.data_dir() / "packs");
        fs::create_directories(app / "repos");
        // Seed copies are looked up under app/repos.
        set_resource_path(app.path());  // seed copies are looked up here; TempHome resets it
    }

    // Cache files live in the repos folder of the configuration directory.
    fs::path cache(const std::string& name) const { return home.config_dir() / "repos" / name; }
    // The cache name of an index is its address passed through hashed_string, plus .json, so a
    // test can find or preset the file for any address.
    std::string index_cache(const std::string& url) const { return hashed_string(url) + ".json"; }
    void make_pack_folder(const std::string& name) { fs::create_directories(home.data_dir() / "packs" / name); }

    // A distribution with the main list, a repository list, several
    // repositories in different states, and user repositories.
    void serve_distribution() {
        // The main list is served at the distribution address, which SetUp set to /dist/.
        server.serve("/dist/packages.json", Content::json(main_list_text));
        // r1 is listed twice, so its second entry is skipped without a log line; /down.json is
        // given no content, so fetching it fails.
        server.serve("/dist/repos/",
                     Content::json("{\"repos\": [\"" + server.url("/r1.json") + "\", \"" + server.url("/r2.json") +
                                   "\", \"" + server.url("/html.json") + "\", \"" + server.url("/down.json") +
                                   "\", \"" + server.url("/dis.json") + "\", \"" + server.url("/r1.json") + "\"]}"));
        // r1's alpha loses to the main list's alpha, which comes first, while r1's shared wins
        // over r2's.
        server.serve("/r1.json", Content::json(R"({
            "name": "Repo One", "version": 3,
            "events": {"ev1": {"title": "Race"}},
            "packages": {"alpha": {"version": "9"}, "r1pack": {"version": "1.0"}, "shared": {"description": "from r1"}}
        })"));
        // A charset parameter after application/json must still count as JSON.
        server.serve("/r2.json", Content::json(r2_text, "application/json; charset=utf-8"));
        // Served as text/html, so the HEAD's content type rejects it before any GET.
        server.serve("/html.json", Content::json(R"({"name": "Html", "packages": {"htmlpack": {}}})", "text/html"));
        // Listed by the distribution but disabled by the user below, so it must never be fetched.
        server.serve("/dis.json", Content::json(R"({"name": "Disabled", "packages": {"dispack": {}}})"));
        // A user repository that is enabled and fetched.
        server.serve("/u1.json", Content::json(R"({"name": "User One", "packages": {"u1pack": {}}})"));
        // A user repository that is disabled, so nothing of it is fetched.
        server.serve("/u2.json", Content::json(R"({"name": "User Two", "packages": {"u2pack": {}}})"));
        // The HTML repository has a good cache from an earlier run.
        write_file(cache(index_cache(server.url("/html.json"))),
                   R"({"name": "Cached html", "version": "1", "packages": {"cachedpack": {}}})");

        // r2 is also in the distribution's list, so its record keeps the list position but is
        // marked local.
        CONFIG.set("repos", Json::array({server.url("/u1.json"), server.url("/r2.json")}));
        // One disabled repository from the distribution's list and one of the user's own.
        CONFIG.set("disabled-repos", Json::array({server.url("/dis.json"), server.url("/u2.json")}));
        // Made in an order that is neither the sorted one nor its reverse, so
        // whatever order the file system lists them in, only a sort gives
        // Mfolder, Zfolder, afolder.
        make_pack_folder("Zfolder");
        // A folder whose name a source offers is that source's package, not a folder package.
        make_pack_folder("r1pack");  // offered by a source: not a folder package
        // afolder is made after Zfolder, so only a sort can place Mfolder, Zfolder and afolder in
        // that order.
        make_pack_folder("afolder");
        // "local" stays last in the catalog whether or not it has a folder.
        make_pack_folder("local");
        // The last of the folders made, so creation order cannot match the sorted order checked
        // later.
        make_pack_folder("Mfolder");
        // A plain file in packs is not a package; only folders count.
        write_file(home.data_dir() / "packs" / "afile", "files are not packages");
    }

    // The versions test conversion from numbers: 1.10 must become "1.1", 2.0 stays "2.0", and 20
    // becomes "20". "../escape", "badfile" and "slashed" are refused for their name or file, and
    // "local" is skipped because the catalog already has it.
    const std::string main_list_text = R"({
            "zeta": {"description": "Zeta pack", "checksum": "abc"},
            "alpha": {"url": "http://example.invalid/files/alpha.7z?token=1", "version": 1.10},
            "beta": {"version": 2.0, "file": "beta-archive.zip"},
            "gamma": {"version": 20},
            "local": {"description": "must not replace the local pack"},
            "../escape": {},
            "badfile": {"file": "../outside.zip"},
            "slashed": {"file": "sub\\outside.zip"}
        })";
    // r2pack's url has a query and a fragment, and its file must still come out as "r2pack.7z".
    const std::string r2_text = R"({
            "name": "Repo Two", "version": "2.5b",
            "packages": {"shared": {"description": "from r2"}, "r2pack": {"url": "http://example.invalid/y/pack.7z?x=1#f"}}
        })";

    // These fields are declared here but built first, before any test code runs.
    test::TempHome home;
    LoopbackServer server;
    test::TempDir app;
    // The object under test; each test starts with an empty one.
    Repo catalog;
};

// Every source is taken in this order: built-in default, main list, the distribution's
// repositories in list order, the user's repositories, folder packages sorted, and "local" last.
TEST_F(CatalogTest, FullBuildWithFetchTakesEverySourceInOrder) {
    serve_distribution();
    // The argument true makes the build fetch from the network.
    ASSERT_TRUE(catalog.generate_package_info(true));
    const std::string log = take_log();
    const auto packages = catalog.package_info();
    const auto repos = catalog.repo_info();

    // Folder packages are sorted byte by byte, so upper case comes first: Mfolder, Zfolder,
    // afolder. dispack and u2pack are missing because their repositories are disabled, and
    // htmlpack because its index was rejected, while cachedpack comes from the html cache.
    EXPECT_EQ(names_of(*packages),
              (std::vector<std::string>{"default", "zeta", "alpha", "beta", "gamma", "r1pack", "shared", "r2pack",
                                        "cachedpack", "u1pack", "Mfolder", "Zfolder", "afolder", "local"}));
    // The main list comes first, then the distribution's list without its repeated r1, then the
    // user repositories that are not yet present; r2 keeps its list position.
    EXPECT_EQ(names_of(*repos),
              (std::vector<std::string>{server.url("/dist/packages.json"), server.url("/r1.json"),
                                        server.url("/r2.json"), server.url("/html.json"), server.url("/down.json"),
                                        server.url("/dis.json"), server.url("/u1.json"), server.url("/u2.json")}));

    // Package records.
    const PackageRecord& zeta = packages->at("zeta");
    // Without a url, the address is built from the distribution address plus packs/, the name and
    // .zip, and the file is the name plus .zip.
    EXPECT_EQ(zeta.url, server.url("/dist/packs/zeta.zip"));
    EXPECT_EQ(zeta.file, "zeta.zip");
    EXPECT_EQ(zeta.description, "Zeta pack");
    EXPECT_EQ(zeta.checksum, "abc");
    EXPECT_FALSE(zeta.local);
    // An explicit url is kept as given, query included.
    EXPECT_EQ(packages->at("alpha").url, "http://example.invalid/files/alpha.7z?token=1");
    // The file name is the last part of the url's path, without the query.
    EXPECT_EQ(packages->at("alpha").file, "alpha.7z");
    // The number 1.10 is stored as the text "1.1".
    EXPECT_EQ(packages->at("alpha").version, "1.1");
    // The number 2.0 keeps its decimal point: "2.0".
    EXPECT_EQ(packages->at("beta").version, "2.0");
    EXPECT_EQ(packages->at("beta").file, "beta-archive.zip");
    // A whole number becomes the text "20".
    EXPECT_EQ(packages->at("gamma").version, "20");
    // A package from a repository index that has no url keeps an empty url, yet still gets the
    // file name r1pack.zip.
    EXPECT_EQ(packages->at("r1pack").url, "");
    EXPECT_EQ(packages->at("r1pack").file, "r1pack.zip");
    EXPECT_EQ(packages->at("r1pack").description, "");
    // r1 is listed before r2, so its description of shared is kept.
    EXPECT_EQ(packages->at("shared").description, "from r1");
    // The query and fragment are dropped: the file is r2pack.7z, not pack.7z?x=1#f.
    EXPECT_EQ(packages->at("r2pack").file, "r2pack.7z");
    // The built-in default package comes with a fixed description.
    EXPECT_EQ(packages->at("default").description, "Content present in the root game folder.");
    // The "local" package describes itself as writable.
    EXPECT_EQ(packages->at("local").description, "Locally available content (writable).");
    // Folder packages get a description without "(writable)".
    EXPECT_EQ(packages->at("afolder").description, "Locally available content.");
    // default, local and every folder package are marked local.
    for (const char* name : {"default", "local", "afolder", "Zfolder"}) EXPECT_TRUE(packages->at(name).local) << name;

    // Repository records.
    const RepoRecord& main = repos->at(server.url("/dist/packages.json"));
    // The main list's record carries a fixed name rather than one read from the document.
    EXPECT_EQ(main.name, "Kelmo I/O");
    // Online: the main list was fetched in this build.
    EXPECT_EQ(main.status, "Online");
    EXPECT_FALSE(main.local);
    // r1's record holds what its index gave: name, version and events.
    const RepoRecord& r1 = repos->at(server.url("/r1.json"));
    EXPECT_EQ(r1.name, "Repo One");
    // The number 3 is stored as the text "3".
    EXPECT_EQ(r1.version, "3");
    // Events are kept as the JSON the index sent.
    EXPECT_EQ(r1.events, Json::parse(R"({"ev1": {"title": "Race"}})"));
    EXPECT_EQ(r1.status, "Online");
    EXPECT_FALSE(r1.local);
    // r2's version string is kept as it came.
    const RepoRecord& r2 = repos->at(server.url("/r2.json"));
    EXPECT_EQ(r2.version, "2.5b");
    EXPECT_TRUE(r2.local) << "listed by the user as well: a user repository at the list's position";
    // The html index failed, so its record takes the name from the cache and is Offline.
    const RepoRecord& html = repos->at(server.url("/html.json"));
    // A name found in the cache still fills a record whose fetch failed.
    EXPECT_EQ(html.name, "Cached html");
    // Offline, because its GET was never made.
    EXPECT_EQ(html.status, "Offline");
    const RepoRecord& down = repos->at(server.url("/down.json"));
    // With no fetch and no cache, the name is "N/A".
    EXPECT_EQ(down.name, "N/A");
    EXPECT_EQ(down.status, "Offline");
    const RepoRecord& dis = repos->at(server.url("/dis.json"));
    // A disabled repository is marked disabled and local.
    EXPECT_TRUE(dis.disabled);
    EXPECT_TRUE(dis.local);
    EXPECT_EQ(dis.name, "N/A");
    // u2 is disabled too, so it is never fetched.
    EXPECT_TRUE(repos->at(server.url("/u2.json")).disabled);
    // u1 is enabled and was fetched, so it is Online.
    EXPECT_EQ(repos->at(server.url("/u1.json")).status, "Online");
    // is_connected follows whether the main list could be reached.
    EXPECT_TRUE(catalog.is_connected);

    // Disabled repositories are never asked; each enabled one twice.
    EXPECT_EQ(server.count("GET", "/dis.json") + server.count("HEAD", "/dis.json"), 0);
    EXPECT_EQ(server.count("GET", "/u2.json") + server.count("HEAD", "/u2.json"), 0);
    // r1 is listed twice, yet each request method reaches it only once.
    EXPECT_EQ(server.count("HEAD", "/r1.json"), 1);
    EXPECT_EQ(server.count("GET", "/r1.json"), 1);
    // The wrong content type seen at the HEAD ends the exchange before the GET.
    EXPECT_EQ(server.count("GET", "/html.json"), 0) << "a wrong content type stops before the GET";

    // The log tells what was skipped and why.
    EXPECT_TRUE(has_line(log, "Package alpha already exists, skipping..."));
    EXPECT_TRUE(has_line(log, "Package shared already exists, skipping..."));
    EXPECT_TRUE(has_line(log, "Package local already exists, skipping..."));
    // The log names the address and, indented on the next line, the content type that was
    // received.
    EXPECT_TRUE(has_line(log, "Could not get package information from " + server.url("/html.json") +
                                  ".\n  Invalid content type: expected JSON, got 'text/html'"));
    // The fetch of down.json fails and is logged with its address.
    EXPECT_TRUE(has_line(log, "Could not get package information from " + server.url("/down.json") + "."));
    EXPECT_TRUE(has_line(log, "Adding local package: Zfolder"));
    // r1pack already comes from r1, so its folder is not added as a local package.
    EXPECT_FALSE(has_line(log, "Adding local package: r1pack"));
    // Each refused name is logged inside quotes.
    for (const char* name : {"'../escape'", "'badfile'", "'slashed'"}) EXPECT_TRUE(has_line(log, name)) << name;
    // A second listing of the same address is skipped without a log line.
    EXPECT_FALSE(has_line(log, "Repository " + server.url("/r1.json") + " already exists"))
        << "an address met again is skipped silently";

    // Cache files hold the fetched documents, in the launcher's format where
    // that is not longer than what came, else without layout.
    EXPECT_EQ(read_file(cache("packages.json")), parse_json(main_list_text).dump(-1, ' ', true));
    // Only the existence of repos.json is checked here.
    EXPECT_TRUE(fs::is_regular_file(cache("repos.json")));
    // The expected text is the compact dump, which under the rule above means the indented form
    // came out longer than the served text; dump's last argument escapes non-ASCII, and none
    // occurs here.
    EXPECT_EQ(read_file(cache(index_cache(server.url("/r2.json")))), parse_json(r2_text).dump(-1, ' ', true));
    // The html repository failed this time, so its earlier cache is left untouched.
    EXPECT_EQ(read_json_file(cache(index_cache(server.url("/html.json"))))["name"], "Cached html")
        << "a failed index keeps its cache";
}

// A new Repo holds nothing in memory, so everything it shows comes from the cache files of the
// build before; clearing the recorded requests first lets any network use show.
TEST_F(CatalogTest, BuildWithoutFetchReadsTheCachesAndTouchesNoNetwork) {
    serve_distribution();
    catalog.generate_package_info(true);
    const std::vector<std::string> fetched_order = names_of(*catalog.package_info());
    server.clear_requests();

    Repo fresh;
    // The argument false makes the update read caches only.
    fresh.update_package_info(false);
    EXPECT_TRUE(server.requests().empty());
    // Reading from the cache gives the same order as the fetch did.
    EXPECT_EQ(names_of(*fresh.package_info()), fetched_order);
    EXPECT_EQ(fresh.package_info()->at("alpha").version, "1.1") << "the cache keeps numbers as numbers";
    // Nothing was fetched, so every repository is Offline.
    for (const auto& [url, record] : *fresh.repo_info()) EXPECT_EQ(record.status, "Offline") << url;
    // Names and events are restored from the cached indexes.
    EXPECT_EQ(fresh.repo_info()->at(server.url("/r1.json")).name, "Repo One");
    // The single event of r1 comes back from its cache.
    EXPECT_EQ(fresh.repo_info()->at(server.url("/r1.json")).events.size(), 1u);
}

// Seed copies under app/repos stand in for cache files that do not exist yet, including the index
// cache, which takes the same hashed name.
TEST_F(CatalogTest, SeedCopiesServeOnlyWhereNoCacheFileExists) {
    const std::string r1 = server.url("/r1.json");
    write_file(app / "repos" / "packages.json", R"({"seeded": {}})");
    write_file(app / "repos" / "repos.json", "{\"repos\": [\"" + r1 + "\"]}");
    write_file(app / "repos" / index_cache(r1), R"({"name": "Seeded repo", "packages": {"seedpack": {}}})");

    // No cache files exist yet, so the seed copies give the main list, the repository list and
    // r1's index.
    catalog.generate_package_info(false);
    // "seeded" comes from the seed main list and seedpack from the seed index.
    EXPECT_EQ(names_of(*catalog.package_info()), (std::vector<std::string>{"default", "seeded", "seedpack", "local"}));
    // r1's name comes from its seed index.
    EXPECT_EQ(catalog.repo_info()->at(r1).name, "Seeded repo");

    // A damaged cache file does not fall back to its seed copy.
    write_file(cache("packages.json"), "{ not json");
    // Discards the earlier log so the check below sees only this build.
    take_log();
    // The damaged main-list cache gives no packages and logs a failure, while the repository list
    // and r1's index are still read.
    catalog.generate_package_info(false);
    // "seeded" is gone: a cache file that exists but cannot be read is not replaced by its seed
    // copy.
    EXPECT_EQ(names_of(*catalog.package_info()), (std::vector<std::string>{"default", "seedpack", "local"}));
    EXPECT_TRUE(has_line(take_log(), "Could not load repo file."));
}

// Each case makes the main-list fetch fail differently; only the refused connection counts as
// offline, and in every case the existing cache serves and is left untouched.
TEST_F(CatalogTest, OnlyAConnectionFailureOfTheMainListClearsIsConnected) {
    write_file(cache("packages.json"), R"({"cached": {}})");
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool connected;
    };
    // The path of the main list on the loopback server.
    const std::string main_path = "/dist/packages.json";
    const std::vector<Case> cases = {
        {"refused",
         [&] { CONFIG.set("distribution-url", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/"); },
         false},
        {"error status", [&] { server.serve(main_path, Content::error(503)); }, true},
        {"not JSON", [&] { server.serve(main_path, Content::json("<html>")); }, true},
        {"wrong shape", [&] { server.serve(main_path, Content::json(R"(["a", "b"])")); }, true},
        {"entry of wrong shape", [&] { server.serve(main_path, Content::json(R"({"a": "b"})")); }, true},
    };
    // The flag is set to the opposite of the expected value before each build, so the check proves
    // that the build set it.
    for (const auto& c : cases) {
        // The refused case points the address at another port, so the address is reset before
        // every case.
        CONFIG.set("distribution-url", server.url("/dist/"));
        c.arrange();
        catalog.is_connected = !c.connected;
        take_log();
        catalog.generate_package_info(true);
        const std::string log = take_log();
        // Only the refused connection leaves the flag false.
        EXPECT_EQ(catalog.is_connected, c.connected) << c.name;
        // Every kind of failure logs the same line.
        EXPECT_TRUE(has_line(log, "Could not fetch package list.")) << c.name;
        // The cached main list serves in every case.
        EXPECT_EQ(names_of(*catalog.package_info()), (std::vector<std::string>{"default", "cached", "local"}))
            << c.name << ": the cache serves";
        EXPECT_EQ(read_file(cache("packages.json")), R"({"cached": {}})") << c.name << ": the cache is kept";
        // An HTTP error or no answer gives Offline; a success status with an unusable body still
        // gives Online.
        EXPECT_EQ(catalog.repo_info()->at(PACKAGELIST_URL()).status,
                  c.name == "refused" || c.name == "error status" ? "Offline" : "Online")
            << c.name << ": a success status shows Online even when its body is unusable";
    }

    // The next good fetch clears the flag again.
    server.serve(main_path, Content::json(R"({"fresh": {}})"));
    // Set false, so the next successful fetch must set it true again.
    catalog.is_connected = false;
    // The main list is now served without error.
    catalog.generate_package_info(true);
    // A successful fetch of the main list sets is_connected again.
    EXPECT_TRUE(catalog.is_connected);
    // The fresh list replaces the cached one.
    EXPECT_EQ(names_of(*catalog.package_info()), (std::vector<std::string>{"default", "fresh", "local"}));
}

// Nothing can be fetched and no cache or seed exists, yet the build still yields default, the
// folder package and "local", and keeps a record for both addresses.
TEST_F(CatalogTest, FirstStartWithoutNetworkCacheOrSeeds) {
    // An unused port, so the connection to the main list is refused.
    CONFIG.set("distribution-url", "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/");
    // The user repository's address must come out Offline below.
    CONFIG.set("repos", Json::array({"http://127.0.0.1:1/user.json"}));
    // A folder package that needs no network.
    make_pack_folder("mine");
    // Every fetch fails and no file is there to fall back on.
    catalog.generate_package_info(true);
    const std::string log = take_log();
    // The refused main list clears is_connected.
    EXPECT_FALSE(catalog.is_connected);
    // Only default, the folder package and "local" are left.
    EXPECT_EQ(names_of(*catalog.package_info()), (std::vector<std::string>{"default", "mine", "local"}));
    // The main list's address and the user repository still get records.
    EXPECT_EQ(names_of(*catalog.repo_info()),
              (std::vector<std::string>{PACKAGELIST_URL(), "http://127.0.0.1:1/user.json"}));
    // Neither source could be reached, so both are Offline.
    for (const auto& [url, record] : *catalog.repo_info()) EXPECT_EQ(record.status, "Offline") << url;
    // The repository list could not be fetched.
    EXPECT_TRUE(has_line(log, "Could not get repository information."));
    // Nor could any file be loaded in its place.
    EXPECT_TRUE(has_line(log, "Could not load repo file."));
}

// Each shape is valid JSON of the wrong types; a fetched index of that shape counts as unreadable,
// so the earlier cache serves and the repository is Offline. The last shape's version is beyond
// what a double can hold.
TEST_F(CatalogTest, DocumentsOfTheWrongShapeCountAsUnreadable) {
    const std::string repo_url = server.url("/r.json");
    server.serve("/dist/packages.json", Content::json("{}"));
    server.serve("/dist/repos/", Content::json("{\"repos\": [\"" + repo_url + "\"]}"));
    // The cache that must serve each time the fetched index is refused.
    write_file(cache(index_cache(repo_url)), R"({"name": "Cached", "packages": {"cachedpack": {}}})");
    const std::vector<std::string> shapes = {
        R"([1, 2])",
        R"({"packages": ["a"]})",
        R"({"packages": {"a": "b"}})",
        R"({"packages": {"a": {"url": 5}}})",
        R"({"events": []})",
        R"({"name": 7})",
        R"({"version": true})",
        R"({"name": "Big", "version": 1e309})",
    };
    for (const auto& shape : shapes) {
        // The served index is replaced on each pass; the cache stays as written above.
        server.serve("/r.json", Content::json(shape));
        take_log();
        // Each build fetches the index of the wrong shape.
        catalog.generate_package_info(true);
        EXPECT_TRUE(has_line(take_log(), "Could not get package information from " + repo_url + ".")) << shape;
        // The package from the cache must still be there.
        EXPECT_TRUE(catalog.package_info()->contains("cachedpack")) << shape;
        EXPECT_EQ(catalog.repo_info()->at(repo_url).name, "Cached") << shape;
        // A refused index leaves its repository Offline.
        EXPECT_EQ(catalog.repo_info()->at(repo_url).status, "Offline") << shape;
    }

    // A repository list and cache files of the wrong shape.
    server.serve("/dist/repos/", Content::json(R"({"repos": "not a list"})"));
    // A repository list whose entries are not strings.
    write_file(cache("repos.json"), R"({"repos": [3]})");
    take_log();
    // Now both the fetched repository list and its cache are refused.
    catalog.generate_package_info(true);
    const std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Could not get repository information."));
    EXPECT_TRUE(has_line(log, "Could not load repo file."));
    // With neither usable, only the main list's record remains.
    EXPECT_EQ(names_of(*catalog.repo_info()), (std::vector<std::string>{PACKAGELIST_URL()}));
}

// The four addresses are never fetched, because the build reads caches only; each index has a
// mebibyte of leading blanks, which is still valid JSON, and b's index breaks off in the middle.
TEST_F(CatalogTest, CachedIndexesAreTakenInListOrderWhateverFails) {
    // Read from the caches alone; the middle index cannot be read, so what
    // it logs must come in its turn, between its neighbours.
    const std::vector<std::string> urls = {"http://127.0.0.1:1/a.json", "http://127.0.0.1:1/b.json",
                                           "http://127.0.0.1:1/c.json", "http://127.0.0.1:1/d.json"};
    // Json(urls) turns the vector into a JSON array of the four addresses.
    CONFIG.set("repos", Json(urls));
    // The main list and repository list come from these caches.
    write_file(cache("packages.json"), R"({"main": {}})");
    // An empty repository list, so only the user's four repositories are read.
    write_file(cache("repos.json"), R"({"repos": []})");
    // Big enough to be read ahead while the one before is added.
    const std::string padding(1 << 20, ' ');
    // A and C both offer shared; A is first, so it keeps it.
    write_file(cache(index_cache(urls[0])), padding + R"({"name": "A", "packages": {"apack": {}, "shared": {}}})");
    // B's index breaks off in the middle, so reading it fails.
    write_file(cache(index_cache(urls[1])), padding + R"({"name": "B", "packages": {"bpack": )");
    // C's shared is skipped because A already has it.
    write_file(cache(index_cache(urls[2])), padding + R"({"name": "C", "packages": {"cpack": {}, "shared": {}}})");
    // D comes after the failed B and must still be read.
    write_file(cache(index_cache(urls[3])), padding + R"({"name": "D", "packages": {"dpack": {}}})");
    take_log();
    catalog.generate_package_info(false);
    const std::string log = take_log();
    // The position of each expected line in the log, in the order they must appear.
    std::vector<std::size_t> at;
    for (const std::string& line :
         {"Adding repository: " + urls[0], "Adding repository: " + urls[1], std::string("Could not load repo file."),
          "Adding repository: " + urls[2], "Adding repository: " + urls[3]}) {
        // find returns npos for a missing line, and the assertion stops there.
        at.push_back(log.find(line));
        ASSERT_NE(at.back(), std::string::npos) << line << " is missing from:\n" << log;
    }
    // Sorted positions mean the lines came in list order, with B's failure between B and C.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log;
    // The search starts after the first hit, so any second copy of the line would be found.
    EXPECT_EQ(log.find("Could not load repo file.", at[2] + 1), std::string::npos) << "logged once:\n" << log;
    // The first index to name a package keeps it.
    EXPECT_EQ(names_of(*catalog.package_info()),
              (std::vector<std::string>{"default", "main", "apack", "shared", "cpack", "dpack", "local"}));
    EXPECT_EQ(catalog.repo_info()->at(urls[2]).name, "C");
    // B's index could not be read, so its record has no name.
    EXPECT_EQ(catalog.repo_info()->at(urls[1]).name, "N/A");
}

// The index of the attack: a few bytes of name, then nothing but empty lists
// inside one event.
std::string junk_index(int lists) {
    // The opening text, up to the start of the event's list.
    std::string text = R"({"name":"Junk","version":1,"packages":{"junkpack":{}},"events":{"e":[)";
    // Three bytes per "[]," plus room for the closing text, so the loop does not reallocate.
    text.reserve(text.size() + 3 * static_cast<std::size_t>(lists) + 8);
    for (int i = 0; i < lists; ++i) text += "[],";
    // The last list has no comma, then "]}}" closes the list, the events object and the document;
    // lists = 2 gives "e":[[],[],[]]}}.
    return text + "[]]}}";
}

// Many well-formed packages: honest in shape, hostile in what it expands to.
std::string crowded_index(int packages) {
    // The opening text, up to the start of the packages object.
    std::string text = R"({"name":"Crowded","packages":{)";
    // Each package is "pN":{"url":"u"} followed by a comma.
    for (int i = 0; i < packages; ++i) text += R"("p)" + std::to_string(i) + R"(":{"url":"u"},)";
    // Replaces the trailing comma with the brace that closes packages; this needs at least one
    // package, since the comma is then the last character.
    text.back() = '}';
    // The final brace closes the document.
    return text + "}";
}

// The second limit is the per-document one that the log names as 6 MiB below; the build must
// refuse or shrink each index while the other sources still load.
TEST_F(CatalogTest, HostileIndexesAreRefusedOrKeptSmallAndTheRestStaysUsable) {
    // fetch_budget is shared, so the limits set here apply to every document read below.
    fetch_budget().set_limits(16 * MIB, 6 * MIB);
    const std::string junk = server.url("/junk.json");
    const std::string crowded = server.url("/crowded.json");
    const std::string good = server.url("/good.json");
    server.serve("/dist/packages.json", Content::json("{}"));
    // Json's initializer list builds {"repos": [junk, crowded, good]}.
    server.serve("/dist/repos/", Content::json(Json{{"repos", {junk, crowded, good}}}.dump()));
    // 500000 lists of three bytes each come to about 1.5 MB of text.
    const std::string junk_text = junk_index(500000);
    server.serve("/junk.json", Content::json(junk_text));
    // 30000 packages, each expanding into a record.
    server.serve("/crowded.json", Content::json(crowded_index(30000)));
    server.serve("/good.json", Content::json(R"({"name": "Good", "packages": {"goodpack": {}}})"));
    // Yesterday's cache, which must serve once the fetch is refused.
    write_file(cache(index_cache(crowded)), R"({"name": "Crowded yesterday", "packages": {"oldpack": {}}})");

    catalog.generate_package_info(true);
    const std::string log = take_log();
    const auto repos = catalog.repo_info();

    // The junk is dropped while it is read: the record keeps what a reader
    // needs, and the cache never outgrows the document that came.
    EXPECT_EQ(repos->at(junk).events, Json::parse(R"({"e": []})"));
    // Online: the index was fetched and used.
    EXPECT_EQ(repos->at(junk).status, "Online");
    // Its package is still added.
    EXPECT_TRUE(catalog.package_exists("junkpack"));
    // The cache written for it is no larger than the text that came.
    EXPECT_LE(fs::file_size(cache(index_cache(junk))), junk_text.size());

    // The crowded index would take more than a document may: refused with
    // its address, and yesterday's copy serves.
    EXPECT_TRUE(has_line(log, "Could not get package information from " + crowded + ".\n  The document from '" +
                                  crowded + "' would take more than 6 MiB of memory."))
        << log;
    // The refused index falls back to its cache.
    EXPECT_EQ(repos->at(crowded).name, "Crowded yesterday");
    // The package from yesterday's cache is there.
    EXPECT_TRUE(catalog.package_exists("oldpack"));
    // None of the crowded index's own packages got in.
    EXPECT_FALSE(catalog.package_exists("p0"));
    // The index listed after the refused one still loads.
    EXPECT_TRUE(catalog.package_exists("goodpack"));
    // Online: the good index was fetched.
    EXPECT_EQ(repos->at(good).status, "Online");
    // Every budget charge is released by the end of the build.
    EXPECT_EQ(fetch_budget().used(), 0u) << "nothing read is held after the build";

    // The same refusal for a cache file: a build from the cache cannot be
    // made to hold more either.
    write_file(cache(index_cache(crowded)), crowded_index(30000));
    // A cache-only build reads the crowded file through the same limit.
    catalog.generate_package_info(false);
    // The message names the cache file's path instead of a web address.
    EXPECT_TRUE(has_line(take_log(), "Could not load repo file.\n  The document from '" +
                                         cache(index_cache(crowded)).string() + "' would take more than 6 MiB"));
    // The crowded cache adds none of its packages.
    EXPECT_FALSE(catalog.package_exists("p0"));
    // The good index's package still loads.
    EXPECT_TRUE(catalog.package_exists("goodpack"));
}

// For each served text, the cache is either written no larger than the text or not written at all;
// an empty expected value marks the case where the old cache must stay.
TEST_F(CatalogTest, ACacheFileIsNeverLargerThanTheDocumentFetched) {
    const std::string repo_url = server.url("/r.json");
    server.serve("/dist/packages.json", Content::json("{}"));
    server.serve("/dist/repos/", Content::json("{\"repos\": [\"" + repo_url + "\"]}"));
    struct Case {
        const char* what;
        std::string served;
        std::string cached;  // empty: no cache written (the old one stays)
    } cases[] = {
        {"roomy text: the launcher's format", "{\n\n\n    \"name\":        \"Roomy\"\n\n\n}",
         "{\n    \"name\": \"Roomy\"\n}"},
        {"compact text: no layout", R"({"name":"C","packages":{"a":{"url":"u"}}})",
         R"({"name":"C","packages":{"a":{"url":"u"}}})"},
        {"members nobody reads are not kept", R"({"name":"K","other":[1,2,3,4,5,6,7,8,9,10]})",
         "{\n    \"name\": \"K\"\n}"},
        {"escapes would make it longer: kept as UTF-8", "{\"name\":\"\xC3\xA9\xC3\xA9\xC3\xA9\"}",
         "{\"name\":\"\xC3\xA9\xC3\xA9\xC3\xA9\"}"},
        {"numbers written longer still do not fit", R"({"name":"N","version":1e5})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cache is reset to "{}" before each case, so a case that writes nothing leaves
        // exactly that.
        write_file(cache(index_cache(repo_url)), "{}");
        // The same address serves a different text in each case.
        server.serve("/r.json", Content::json(c.served));
        take_log();
        // A full fetch, which writes the cache if the rule allows it.
        catalog.generate_package_info(true);
        // Even when nothing is cached, the fetch succeeded and the repository is Online.
        EXPECT_EQ(catalog.repo_info()->at(repo_url).status, "Online");
        // Read back from disk, to compare against the served size and the expected text.
        const std::string cached = read_file(cache(index_cache(repo_url)));
        // In no case may the cache outgrow the text that came.
        EXPECT_LE(cached.size(), c.served.size());
        // 1e5 would be written back longer than its three characters, so nothing is saved and the
        // failure is logged.
        if (c.cached.empty()) {
            EXPECT_EQ(cached, "{}");
            EXPECT_TRUE(has_line(take_log(), "Could not save repo file."));
        } else {
            // Otherwise the cache holds exactly the expected text.
            EXPECT_EQ(cached, c.cached);
        }
    }
}

// Whatever its layout and script, a fetched document leaves a cache that a
// build without network reads back to the same catalog.
TEST_F(CatalogTest, EveryFetchedDocumentIsCachedAndReadsBackTheSame) {
    // One repository index, served from the loopback server in every case.
    const std::string repo_url = server.url("/r.json");
    // The texts differ in how many bytes each UTF-8 character takes.
    const struct Text {
        const char* what;
        std::string text;
    } texts[] = {
        {"ASCII", "Plain text"},
        {"2-byte UTF-8", "N\xC3\xA4me \xC3\xA9t\xC3\xA9"},
        {"3-byte UTF-8", "\xE5\x90\x8D\xE5\x89\x8D \xE2\x82\xAC"},
        {"4-byte UTF-8", "\xF0\x9F\x8F\x81 flag \xF0\x9F\x9A\x97"},
    };
    // Every text is tried with both a compact and an indented layout.
    for (const auto& [what, text] : texts) {
        // dump with indent -1 gives no layout and 2 gives two-blank indents.
        for (const int indent : {-1, 2}) {
            SCOPED_TRACE(std::string(what) + (indent < 0 ? ", compact" : ", pretty"));
            // Served as they came from a server that writes UTF-8 as it is.
            const auto served = [indent](const Json& value) { return value.dump(indent, ' ', false); };
            // "1.0" stays text and 2 is a number that must come back as "2".
            const Json main_list = {{"zpack", {{"description", text}, {"version", "1.0"}}},
                                    {"apack", {{"description", text + " two"}, {"version", 2}}}};
            // The repository list also carries a member that nothing reads.
            const Json repos = {{"repos", {repo_url}}, {"note", text}};
            // The index's name, version and package description all carry the text.
            const Json index = {{"name", text}, {"version", "3"}, {"packages", {{"rpack", {{"description", text}}}}}};
            server.serve("/dist/packages.json", Content::json(served(main_list)));
            server.serve("/dist/repos/", Content::json(served(repos)));
            server.serve("/r.json", Content::json(served(index)));
            // The caches are preset to "{}", so an unchanged file shows the document was not
            // cached.
            for (const auto& name : {std::string("packages.json"), std::string("repos.json"), index_cache(repo_url)})
                write_file(cache(name), "{}");

            take_log();
            catalog.generate_package_info(true);
            // Every document must be saved.
            EXPECT_FALSE(has_line(take_log(), "Could not save repo file."));
            // No cache may still hold "{}".
            for (const auto& name : {std::string("packages.json"), std::string("repos.json"), index_cache(repo_url)})
                EXPECT_NE(read_file(cache(name)), "{}") << name << " was not cached";
            const std::vector<std::string> fetched_order = names_of(*catalog.package_info());
            // An ASSERT, because the read-back below is compared against this order.
            ASSERT_EQ(fetched_order, (std::vector<std::string>{"default", "zpack", "apack", "rpack", "local"}));

            // Every address now fails, so a read-back that used the network would not match.
            server.serve("/dist/packages.json", Content::error(503));
            server.serve("/dist/repos/", Content::error(503));
            server.serve("/r.json", Content::error(503));
            // Requests from the fetch are cleared, so the empty list checked below covers the
            // offline build alone.
            server.clear_requests();
            // A new Repo, so nothing comes from memory.
            Repo offline;
            // The argument false makes it read the caches only.
            offline.update_package_info(false);
            // Not a single request reached the server.
            EXPECT_TRUE(server.requests().empty());
            const auto& packages = *offline.package_info();
            // The same packages come back in the same order.
            EXPECT_EQ(names_of(packages), fetched_order);
            EXPECT_EQ(packages.at("zpack").description, text);
            EXPECT_EQ(packages.at("zpack").version, "1.0");
            EXPECT_EQ(packages.at("apack").description, text + " two");
            // The number 2 was cached as a number and comes back as the text "2".
            EXPECT_EQ(packages.at("apack").version, "2");
            EXPECT_EQ(packages.at("rpack").description, text);
            ASSERT_TRUE(offline.repo_info()->contains(repo_url));
            // The repository's name in each script survives the cache.
            EXPECT_EQ(offline.repo_info()->at(repo_url).name, text);
            // The version read from the cache matches the fetched "3".
            EXPECT_EQ(offline.repo_info()->at(repo_url).version, "3");
        }
    }
}

// The second argument of update_package_info redoes only the folder packages: no request is made
// and the repository table is kept.
TEST_F(CatalogTest, LocalRefreshRedoesOnlyTheFolderPackages) {
    serve_distribution();
    catalog.generate_package_info(true);
    server.clear_requests();
    // A folder package disappears from disk.
    fs::remove_all(home.data_dir() / "packs" / "afolder");
    // A new folder appears.
    make_pack_folder("newfolder");
    take_log();

    // The second true redoes only the folder packages.
    ASSERT_TRUE(catalog.update_package_info(true, true));
    const std::string log = take_log();
    // No request reaches the server.
    EXPECT_TRUE(server.requests().empty());
    // newfolder takes its sorted place before "local"; afolder is gone.
    EXPECT_EQ(names_of(*catalog.package_info()),
              (std::vector<std::string>{"default", "zeta", "alpha", "beta", "gamma", "r1pack", "shared", "r2pack",
                                        "cachedpack", "u1pack", "Mfolder", "Zfolder", "newfolder", "local"}));
    // The folder that vanished is removed.
    EXPECT_TRUE(has_line(log, "Removing local package: afolder"));
    // Zfolder still exists yet is logged as removed, so every folder package is dropped and added
    // again, except "local".
    EXPECT_TRUE(has_line(log, "Removing local package: Zfolder"));
    // "local" is not removed.
    EXPECT_FALSE(has_line(log, "Removing local package: local"));
    // The repository table from the fetch is kept unchanged.
    EXPECT_EQ(catalog.repo_info()->at(server.url("/r1.json")).status, "Online") << "the repository table stays";
}

// Without a packs folder, "local" still goes right after default and before the main list's
// packages.
TEST_F(CatalogTest, WithoutAPacksFolderLocalStaysSecond) {
    serve_distribution();
    // The packs folder is removed, so no folder packages can be listed.
    fs::remove_all(home.data_dir() / "packs");
    catalog.generate_package_info(true);
    // The names in the order the catalog holds them.
    const auto names = names_of(*catalog.package_info());
    // An ASSERT, so the slice of three below is never taken from a shorter list.
    ASSERT_GE(names.size(), 3u);
    // "local" follows default, ahead of the main list's packages.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"default", "local", "zeta"}));
    // The missing folder is logged.
    EXPECT_TRUE(has_line(take_log(), "Could not get local packages information."));
}

// The saved lists follow the table's order: r2 sits at its list position, before u1, although the
// user configured u1 first.
TEST_F(CatalogTest, UserRepositoriesAreAddedDisabledThenEnabledAndSaved) {
    serve_distribution();
    catalog.generate_package_info(true);
    // A new address served with an index.
    const std::string added = server.url("/added.json");
    // Its index must not be read until the next build.
    server.serve("/added.json", Content::json(R"({"name": "Added", "version": "4", "packages": {"addedpack": {}}})"));

    // Typed with blanks around it: kept without them.
    catalog.add_local_repo("  " + added + "\t ");
    // The key is the address without the blanks.
    ASSERT_TRUE(catalog.repo_info()->contains(added));
    const RepoRecord& record = catalog.repo_info()->at(added);
    // A new repository goes to the end of the table.
    EXPECT_EQ(catalog.repo_info()->keys().back(), added);
    // Added disabled until the user enables it.
    EXPECT_TRUE(record.disabled);
    EXPECT_TRUE(record.local);
    // Not fetched yet, so name "N/A" and status Offline.
    EXPECT_EQ(record.name, "N/A");
    EXPECT_EQ(record.status, "Offline");
    // Read from disk, so the lists must already be saved.
    const Json saved = read_json_file(home.config_dir() / "config.json");
    EXPECT_EQ(saved["repos"], Json::array({server.url("/r2.json"), server.url("/u1.json")}));
    // The new address is appended to the disabled list.
    EXPECT_EQ(saved["disabled-repos"], Json::array({server.url("/dis.json"), server.url("/u2.json"), added}));

    // Adding it again changes nothing but is logged and saved.
    take_log();
    // Adding the same address again is logged and skipped.
    catalog.add_local_repo(added);
    EXPECT_TRUE(has_line(take_log(), "Repository " + added + " already exists, skipping..."));
    // Blanks are trimmed before the comparison, so this too counts as a repeat.
    catalog.add_local_repo(" " + added);
    EXPECT_TRUE(has_line(take_log(), "Repository " + added + " already exists, skipping..."));

    // Repositories of the list are not the user's to change.
    catalog.enable_repo(server.url("/r1.json"), false);
    // A repository from the distribution's list cannot be removed either.
    catalog.remove_local_repos({server.url("/r1.json")});
    // The enable call just above left r1 enabled.
    EXPECT_FALSE(catalog.repo_info()->at(server.url("/r1.json")).disabled);

    // Enabling moves the address from disabled-repos to the end of repos.
    catalog.enable_repo(added);
    // Removing an address that is not in the table is ignored.
    catalog.remove_local_repos({server.url("/u2.json"), "http://unknown.invalid/"});
    // added now ends repos.
    EXPECT_EQ(CONFIG.get("repos"), Json::array({server.url("/r2.json"), server.url("/u1.json"), added}));
    // u2 and added have left disabled-repos.
    EXPECT_EQ(CONFIG.get("disabled-repos"), Json::array({server.url("/dis.json")}));
    // u2's record is removed from the table.
    EXPECT_FALSE(catalog.repo_info()->contains(server.url("/u2.json")));
    // Enabling alone adds none of the repository's packages.
    EXPECT_FALSE(catalog.package_info()->contains("addedpack")) << "packages follow at the next build";

    // The next build fetches added.
    catalog.generate_package_info(true);
    // The table's addresses in order.
    const auto repos = catalog.repo_info()->keys();
    // The user repositories keep their order at the end of the table.
    EXPECT_EQ(std::vector<std::string>(repos.end() - 2, repos.end()),
              (std::vector<std::string>{server.url("/u1.json"), added}));
    // The fetched index fills the name.
    EXPECT_EQ(catalog.repo_info()->at(added).name, "Added");
    EXPECT_EQ(catalog.repo_info()->at(added).version, "4");
    // Its package is now in the catalog.
    EXPECT_TRUE(catalog.package_info()->contains("addedpack"));
}

TEST_F(CatalogTest, AUserRepositoryThatCannotBeFetchedIsNeverStored) {
    serve_distribution();
    catalog.generate_package_info(true);
    // The table's keys before each attempt.
    const auto before = catalog.repo_info()->keys();
    // The saved list before each attempt.
    const Json saved_before = CONFIG.get("disabled-repos");
    for (const std::string url : {"", "file:///etc/passwd", "ftp://example.org/r.json", "http://"}) {
        take_log();
        // Each attempt is refused.
        catalog.add_local_repo(url);
        // The log begins the same way for every refusal.
        EXPECT_TRUE(has_line(take_log(), "Could not add repository '" + url + "'.\n  The repository address ")) << url;
        // The table is left as it was.
        EXPECT_EQ(catalog.repo_info()->keys(), before) << url;
        // The saved configuration is left as it was.
        EXPECT_EQ(CONFIG.get("disabled-repos"), saved_before) << url;
    }
}

// A build publishes its catalog only at the end, so readers keep seeing the whole previous one,
// and a pointer taken earlier keeps its contents.
TEST_F(CatalogTest, ReadersKeepAWholeCatalogWhileABuildRuns) {
    serve_distribution();
    catalog.generate_package_info(true);
    // The names before the second build.
    const auto before = names_of(*catalog.package_info());
    // A pointer held across the next build.
    const auto held = catalog.package_info();

    // The next build stops at the first repository until the test lets it go.
    test::RequestGate gate;
    // The first request that reaches /r1.json blocks in hold() until release is called.
    server.handle("/r1.json", [hold = gate.hold()](const httplib::Request&, httplib::Response& response) {
        // Blocks until the test releases the gate.
        hold();
        // The body is used only if the build reaches the GET.
        response.set_content(R"({"packages": {"late": {}}})", "application/json");
    });
    // The main list changes, so a new catalog differs from the old one.
    server.serve("/dist/packages.json", Content::json(R"({"only": {}})"));
    // The build runs on its own thread while the test reads the catalog.
    auto build = std::async(std::launch::async, [&] { return catalog.generate_package_info(true); });
    // The gate has been reached, so the build is stopped at r1.
    ASSERT_TRUE(gate.wait_reached());

    // Mid-build: the published catalog is still the whole previous one.
    EXPECT_EQ(names_of(*catalog.package_info()), before);
    // Packages of the old catalog are still found.
    EXPECT_TRUE(catalog.package_exists("zeta"));
    // A package of the new main list is not visible yet.
    EXPECT_FALSE(catalog.package_exists("only"));
    // If the build did not hold the lock, try_lock would succeed.
    EXPECT_FALSE(catalog.lock.try_lock()) << "the build holds the lock across its network calls";

    // Lets the build go on.
    gate.release();
    // A 20-second limit, so a stuck build fails the test instead of hanging it.
    ASSERT_EQ(build.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The build succeeded.
    EXPECT_TRUE(build.get());
    // The new catalog is published.
    EXPECT_TRUE(catalog.package_exists("only"));
    // r1's package from the answer sent after the gate opened.
    EXPECT_TRUE(catalog.package_exists("late"));
    // zeta is gone from the new main list.
    EXPECT_FALSE(catalog.package_exists("zeta"));
    // The earlier pointer was not changed by the new catalog.
    EXPECT_EQ(names_of(*held), before) << "a snapshot taken earlier stays as it was";
}

// Edits made while a build holds the lock are published at once and saved, and the build's result
// keeps them although it read the configuration before the edits.
TEST_F(CatalogTest, UserEditsDuringABuildShowAtOnceAndOutliveIt) {
    serve_distribution();
    catalog.generate_package_info(true);
    // A snapshot of the catalog from before the edits.
    const auto before = catalog.catalog();
    const std::string added = server.url("/added.json");
    const std::string u1 = server.url("/u1.json");
    const std::string u2 = server.url("/u2.json");

    // The next build stops at the first repository, after it has read the
    // user's repositories from the configuration, until the test lets it go.
    test::RequestGate gate;
    // The build stops at r1, by which point it has read the user repositories from the
    // configuration.
    server.handle("/r1.json", [hold = gate.hold()](const httplib::Request&, httplib::Response& response) {
        hold();
        response.set_content(R"({"name": "Repo One"})", "application/json");
    });
    // The build runs on its own thread.
    auto build = std::async(std::launch::async, [&] { return catalog.generate_package_info(true); });
    // The build is now stopped at r1.
    ASSERT_TRUE(gate.wait_reached());

    // The Repositories tab's edits while the build holds the lock.
    catalog.add_local_repo(added);
    catalog.enable_repo(u2);
    catalog.remove_local_repos({u1});
    // The lock is still held, so the edits did not wait for it.
    EXPECT_FALSE(catalog.lock.try_lock()) << "the edits did not wait for the build";

    // Taken now, while the build is still stopped.
    const auto mid = catalog.repo_info();
    // The new repository is at the end and disabled.
    EXPECT_EQ(mid->keys().back(), added);
    EXPECT_TRUE(mid->at(added).disabled);
    // Enabling u2 and removing u1 show at once.
    EXPECT_FALSE(mid->at(u2).disabled);
    EXPECT_FALSE(mid->contains(u1));
    // The edits do not change the package list.
    EXPECT_EQ(catalog.package_info()->keys(), before->package_info.keys()) << "packages follow at the next build";
    // What readers held before stays as it was.
    EXPECT_FALSE(before->repo_info.contains(added));
    EXPECT_TRUE(before->repo_info.at(u2).disabled);
    EXPECT_TRUE(before->repo_info.contains(u1));
    // The configuration is saved at once: u2 moved to repos, added to disabled-repos, u1 gone.
    EXPECT_EQ(CONFIG.get("repos"), Json::array({server.url("/r2.json"), u2}));
    EXPECT_EQ(CONFIG.get("disabled-repos"), Json::array({server.url("/dis.json"), added}));

    // Lets the build finish.
    gate.release();
    // A 20-second limit, as above.
    ASSERT_EQ(build.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The build read the old configuration, yet its result keeps the edits.
    const auto after = catalog.repo_info();
    // added is still last.
    EXPECT_EQ(after->keys().back(), added);
    // Still disabled and local.
    EXPECT_TRUE(after->at(added).disabled);
    EXPECT_TRUE(after->at(added).local);
    // u2 stays enabled.
    EXPECT_FALSE(after->at(u2).disabled);
    // u1 stays removed.
    EXPECT_FALSE(after->contains(u1));
    // The mid snapshot was not changed by the build.
    EXPECT_FALSE(mid->contains(u1)) << "nor does a published snapshot change";

    // The next build, from the saved configuration, gives the same table.
    server.serve("/r1.json", Content::json(R"({"name": "Repo One"})"));
    // A build from the saved configuration.
    catalog.generate_package_info(true);
    // The table matches the one the edits produced.
    EXPECT_EQ(catalog.repo_info()->keys(), after->keys());
    // u2's package arrives with this build.
    EXPECT_TRUE(catalog.package_info()->contains("u2pack"));
    // u1's packages are gone.
    EXPECT_FALSE(catalog.package_info()->contains("u1pack"));
}

// A name or file equal to one of the launcher's own files is refused: "local" in either case, a
// .ver or .part ending, a .txt name in either case, and a .unpacking folder. "fine.zip" only looks
// like an archive and is accepted.
TEST_F(CatalogTest, NamesOfTheLaunchersOwnFilesAreRefused) {
    server.serve("/dist/packages.json", Content::json(R"({
        "fine": {},
        "archive-local": {"file": "local"},
        "archive-Local": {"file": "LOCAL"},
        "archive-ver": {"file": "fine.ver"},
        "archive-part": {"file": "fine.zip.part"},
        "default.txt": {},
        "Race.TXT": {},
        "fine.ver": {},
        ".fine.unpacking": {},
        "fine.zip": {"description": "an ordinary name that merely ends like an archive"}
    })"));
    // A folder with that name is left over from an unpack that never finished.
    make_pack_folder(".fine.unpacking");  // left by an unpack that never ended
    // The main list above is served at the distribution address.
    catalog.generate_package_info(true);
    const std::string log = take_log();
    // Only default, fine, fine.zip and "local" are accepted.
    EXPECT_EQ(names_of(*catalog.package_info()), (std::vector<std::string>{"default", "fine", "fine.zip", "local"}));
    // Each refused package, paired with the name or file that was refused.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"archive-local", "local"},     {"archive-Local", "LOCAL"},
        {"archive-ver", "fine.ver"},    {"archive-part", "fine.zip.part"},
        {"default.txt", "default.txt"}, {"Race.TXT", "Race.TXT"},
        {"fine.ver", "fine.ver"},       {".fine.unpacking", ".fine.unpacking"},
    };
    // Each refusal is logged with the package and the clashing name.
    for (const auto& [name, part] : refused)
        EXPECT_TRUE(has_line(
            log, "Skipping package '" + name + "': '" + part + "' is the name of one of the launcher's own files."))
            << name;
    // The leftover folder is not taken as a local package either.
    EXPECT_FALSE(has_line(log, "Adding local package: .fine.unpacking"));
}

// Only application/json, with or without parameters, in exactly that case, makes the fetched index
// replace the cache; every other type leaves the cache serving and is logged.
TEST_F(CatalogTest, OnlyAJsonContentTypeMakesAnIndexUsable) {
    server.serve("/dist/packages.json", Content::json("{}"));
    // The index that must replace the cache whenever its type is accepted.
    const std::string fresh = R"({"name": "Fresh", "packages": {"freshpack": {}}})";
    // A server that sends no Content-Type at all (the library always adds one).
    test::TricklingListener untyped(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fresh.size()) + "\r\nConnection: close\r\n\r\n" + fresh,
        65536, std::chrono::milliseconds(0));
    // An empty type stands for no Content-Type header at all.
    struct Case {
        std::optional<std::string> type;  // nothing: no Content-Type header
        bool used;
    };
    // Every other spelling, case or list is refused.
    const std::vector<Case> cases = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=UTF-8", true},
        {"text/json", false},
        {"application/x-json", false},
        {"APPLICATION/JSON", false},
        {"text/html", false},
        {"text/plain; application/json", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        // With no header, the log shows an empty type between the quotes.
        const std::string type = c.type.value_or("");
        // The trace names the type, or says none was sent.
        SCOPED_TRACE(c.type ? "'" + type + "'" : "no content type");
        // A case with no type uses the raw listener instead of the server.
        if (c.type) server.serve("/r.json", Content::json(fresh, type));
        // The address of whichever listener serves this case.
        const std::string url = c.type ? server.url("/r.json") : untyped.url("/r.json");
        // The repository list points at that address.
        server.serve("/dist/repos/", Content::json("{\"repos\": [\"" + url + "\"]}"));
        // The cache is reset each case, so the name shows which source was used.
        write_file(cache(index_cache(url)), R"({"name": "Cached"})");
        take_log();
        // A full build that fetches this case's index.
        catalog.generate_package_info(true);
        const std::string log = take_log();
        // A rejected type leaves the cache's name.
        EXPECT_EQ(catalog.repo_info()->at(url).name, c.used ? "Fresh" : "Cached");
        // Online only if the fetched index was used.
        EXPECT_EQ(catalog.repo_info()->at(url).status, c.used ? "Online" : "Offline");
        // freshpack exists only if the fetched index was used.
        EXPECT_EQ(catalog.package_info()->contains("freshpack"), c.used);
        // A rejection is logged with the type that came.
        EXPECT_EQ(has_line(log, "Could not get package information from " + url +
                                    ".\n  Invalid content type: expected JSON, got '" + type + "'"),
                  !c.used);
    }
}

// A refresh of unchanged documents: everything the catalog shows, one line
// per record.
std::vector<std::string> summary(const Catalog& catalog) {
    // Turns the catalog into text lines for whole comparison.
    std::vector<std::string> lines;
    // One line per package: name, version, url, file and description.
    for (const auto& [name, p] : catalog.package_info)
        lines.push_back(name + " | " + p.version + " | " + p.url + " | " + p.file + " | " + p.description);
    // One line per repository: address, name, version, status and events.
    for (const auto& [url, r] : catalog.repo_info)
        lines.push_back(url + " | " + r.name + " | " + r.version + " | " + r.status + " | " + r.events.dump());
    // Two catalogs compare equal when their lines are equal.
    return lines;
}

// The conditional headers of the requests for path.
std::vector<std::pair<std::string, std::string>> conditions_of(const LoopbackServer& server, const std::string& path) {
    // One entry per request to path, in the order received; the tests expect an absent header to
    // come back as an empty string.
    std::vector<std::pair<std::string, std::string>> seen;
    // Takes every request recorded for path.
    for (const auto& request : server.requests())
        if (request.path == path)
            seen.emplace_back(request.header("If-None-Match"), request.header("If-Modified-Since"));
    // One pair per request for path.
    return seen;
}

// Every document is served with the validators of one kind, so each refresh can be checked for the
// headers it sends and the answers it takes.
class RefreshCatalogTest : public CatalogTest {
protected:
    // The main list, the repository list and two indexes, all with the
    // validators of kind.
    void serve_validated(const test::ValidatorKind& kind) {
        // kind.on adds that kind's validators to the content.
        server.serve("/dist/packages.json", kind.on(Content::json(main_list_text)));
        // The list names r1 and r2 only.
        server.serve("/dist/repos/", kind.on(Content::json(Json{{"repos", {r1(), r2()}}}.dump())));
        // The version argument lets a later step change r1's index.
        server.serve("/r1.json", kind.on(Content::json(r1_text("1.0"))));
        // r2 is served with a charset, as in the base fixture.
        server.serve("/r2.json", kind.on(Content::json(r2_text, "application/json; charset=utf-8")));
    }
    // The address of each index.
    std::string r1() const { return server.url("/r1.json"); }
    std::string r2() const { return server.url("/r2.json"); }
    // Builds r1's index with the version of its package.
    static std::string r1_text(const std::string& version) {
        return R"({"name": "Repo One", "version": 3, "events": {"ev1": {"title": "Race"}},
                   "packages": {"r1pack": {"version": ")" +
               version + R"("}, "shared": {}}})";
    }
    // The four paths that each refresh must ask for once.
    const std::vector<std::string> paths = {"/dist/packages.json", "/dist/repos/", "/r1.json", "/r2.json"};
};

// For each kind of validator: the first build asks with no conditions, later builds send what the
// answers gave and take 304s without bodies, and a changed index replaces its cache and its
// validators.
TEST_F(RefreshCatalogTest, UnchangedDocumentsComeFromTheCacheAndChangedOnesReplaceIt) {
    // Each kind is a different set of validators.
    for (const auto& kind : test::validator_kinds()) {
        SCOPED_TRACE(kind.name);
        // The cache folder is emptied, so the first build has no validators to send.
        fs::remove_all(home.config_dir() / "repos");
        // The folder itself is made again.
        fs::create_directories(home.config_dir() / "repos");
        // The documents are served with this kind's validators.
        serve_validated(kind);
        server.clear_requests();
        take_log();
        // The first full build.
        catalog.generate_package_info(true);
        const std::string first_log = take_log();
        // The reference for the later refreshes.
        const auto first = catalog.catalog();
        for (const auto& path : paths)
            for (const auto& [etag, since] : conditions_of(server, path)) {
                // Nothing is stored yet, so no validators are sent.
                EXPECT_EQ(etag, "") << path << ": nothing stored yet";
                EXPECT_EQ(since, "") << path;
            }
        // The first build got bodies.
        EXPECT_GT(server.body_bytes(), 0u);

        // Nothing changed: every request carries what its answer gave, and
        // every answer is a 304 without body, refresh after refresh (a 304
        // leaves the cache and its validators as they were).
        for (int refresh = 2; refresh <= 4; ++refresh) {
            // Refreshes 2, 3 and 4.
            SCOPED_TRACE("refresh " + std::to_string(refresh));
            server.clear_requests();
            // Every answer is a 304.
            catalog.generate_package_info(true);
            // A 304 logs what a 200 logs.
            EXPECT_EQ(take_log(), first_log) << "a 304 logs what a 200 logs";
            // The catalog is the same as after the first build.
            EXPECT_EQ(summary(*catalog.catalog()), summary(*first));
            // No body bytes were sent.
            EXPECT_EQ(server.body_bytes(), 0u);
            for (const auto& path : paths) {
                const auto seen = conditions_of(server, path);
                // One request per path: a HEAD answered 304 ends the exchange for an index.
                ASSERT_EQ(seen.size(), 1u) << path << ": an index's HEAD answered 304 is the whole exchange";
                // Each request carries exactly this kind's stored validators.
                EXPECT_EQ(seen[0], std::pair(kind.etag, kind.last_modified)) << path;
            }
            // The package keeps the first version.
            EXPECT_EQ(catalog.package_info()->at("r1pack").version, "1.0");
        }

        // A changed index comes whole, replaces the cache, and its own
        // validators are asked with next time.
        server.serve("/r1.json", kind.on(Content::json(r1_text("2.0")), true));
        // The changed index is served with changed validators.
        server.clear_requests();
        // The changed index is fetched whole.
        catalog.generate_package_info(true);
        // Its new version is used.
        EXPECT_EQ(catalog.package_info()->at("r1pack").version, "2.0");
        // The cache holds the new version.
        EXPECT_EQ(read_json_file(cache(index_cache(r1())))["packages"]["r1pack"]["version"], "2.0");
        // One GET for the changed index.
        EXPECT_EQ(server.count("GET", "/r1.json"), 1);
        server.clear_requests();
        // The refresh after the change.
        catalog.generate_package_info(true);
        // The next refresh sends the validators of the changed answer.
        EXPECT_EQ(conditions_of(server, "/r1.json"),
                  (std::vector{std::pair(kind.changed_etag, kind.changed_last_modified)}));
        // That answer is a 304 again, so no body.
        EXPECT_EQ(server.body_bytes(), 0u);
        // The version stays from the changed index.
        EXPECT_EQ(catalog.package_info()->at("r1pack").version, "2.0");
    }
}

// Validators are kept in a file beside each cache file, with the address, ETag, Last-Modified,
// size and modification time; when they no longer fit the cache file, they must not be sent.
TEST_F(RefreshCatalogTest, ValidatorsAreSentOnlyWithTheCacheFileTheyCameWith) {
    // The main list's cache file.
    const fs::path main_cache = cache("packages.json");
    // r1's cache file.
    const fs::path r1_cache = cache(index_cache(r1()));
    // Changes the validators kept with a cache file, as a hand edit would.
    auto edit_validators = [](const fs::path& cache_file, const std::function<void(Json&)>& change) {
        // validators_path gives the file kept beside a cache file.
        Json kept = read_json_file(validators_path(cache_file));
        // The caller's change to the stored validators.
        change(kept);
        // Written back as compact JSON.
        write_file(validators_path(cache_file), kept.dump());
    };
    // Each case spoils the cache or its validators in one way.
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    // In every case the next request must carry no validators.
    const std::vector<Case> cases = {
        {"cache files removed",
         [&] {
             // No cache file, so nothing to send validators with.
             fs::remove(main_cache);
             fs::remove(r1_cache);
         }},
        {"only seed copies left",
         [&] {
             // Only the seed copies remain, which the validators were not written with.
             fs::rename(main_cache, app / "repos" / "packages.json");
             fs::rename(r1_cache, app / "repos" / index_cache(r1()));
         }},
        {"cache files written over",
         [&] {
             // The cache contents no longer match the validators.
             write_file(main_cache, R"({"other": {}})");
             write_file(r1_cache, R"({"name": "Other"})");
         }},
        {"folders in their place",
         [&] {
             // A folder sits where each cache file was.
             for (const auto& path : {main_cache, r1_cache}) {
                 fs::remove(path);
                 fs::create_directory(path);
             }
         }},
        {"validators damaged",
         [&] {
             // One validator file is not JSON, and the other has a number for the address.
             write_file(validators_path(main_cache), "{ not json");
             write_file(validators_path(r1_cache), R"({"url": 5})");
         }},
        {"cache files rewritten with the same size",
         [&] {
             // Same size and contents, but a later modification time.
             for (const auto& path : {main_cache, r1_cache}) {
                 // The time before the rewrite.
                 const auto when = fs::last_write_time(path);
                 // Rewrites the same contents.
                 write_file(path, read_file(path));
                 // The modification time moves 2 seconds later.
                 fs::last_write_time(path, when + std::chrono::seconds(2));
             }
         }},
        {"validators with a tab or a line break",
         [&] {
             // A tab and a line break are not allowed in a header value.
             edit_validators(main_cache, [](Json& kept) {
                 kept["etag"] = kept["etag"].get<std::string>() + "\t";
                 kept["last_modified"] = kept["last_modified"].get<std::string>() + "\r\nX-Extra: 1";
             });
             // Line breaks in the ETag and a tab in Last-Modified.
             edit_validators(r1_cache, [](Json& kept) {
                 kept["etag"] = "\"1\nX-Extra: 1\"";
                 kept["last_modified"] = "\t";
             });
         }},
        {"sizes and times out of range",
         [&] {
             // A size beyond any file size.
             edit_validators(main_cache, [](Json& kept) { kept["size"] = 1e300; });
             // A negative modification time.
             edit_validators(r1_cache, [](Json& kept) { kept["modified"] = -kept["modified"].get<std::int64_t>(); });
         }},
        {"sizes and times not whole",
         [&] {
             // A size with a fraction.
             edit_validators(main_cache, [](Json& kept) { kept["size"] = kept["size"].get<double>() + 0.5; });
             // A time with a fraction.
             edit_validators(r1_cache, [](Json& kept) { kept["modified"] = kept["modified"].get<double>() + 0.25; });
         }},
    };
    // Each case starts from a fresh build and then spoils its files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same kind of validator is used for every case.
        serve_validated(test::validator_kinds().back());
        // Stores the cache files and their validators.
        catalog.generate_package_info(true);
        // Spoils the files in this case's way.
        c.spoil();
        server.clear_requests();
        // This build must send no validators.
        catalog.generate_package_info(true);

        // Only the main list and r1 had their files spoiled.
        for (const char* path : {"/dist/packages.json", "/r1.json"})
            for (const auto& [etag, since] : conditions_of(server, path)) {
                EXPECT_EQ(etag, "") << path;
                EXPECT_EQ(since, "") << path;
            }
        // A full fetch still gives the correct catalog.
        EXPECT_EQ(catalog.package_info()->at("zeta").description, "Zeta pack");
        EXPECT_EQ(catalog.package_info()->at("r1pack").version, "1.0");
        // r1's name comes from the fetched index.
        EXPECT_EQ(catalog.repo_info()->at(r1()).name, "Repo One");
        // remove_all, because one case leaves folders at these paths.
        fs::remove_all(main_cache);
        fs::remove_all(r1_cache);
        // The seed copies moved in by one case are removed.
        fs::remove_all(app / "repos");
        // The emptied seed folder is made again for the next case.
        fs::create_directories(app / "repos");
    }
}

// Validators are sent only to the address they were stored for: a different distribution address,
// or a redirect to another place, must not end in a 304 that keeps the old cache.
TEST_F(RefreshCatalogTest, ValidatorsGoOnlyToTheAddressTheyCameFrom) {
    // Two distributions whose main lists share a cache file name and an
    // ETag: were the first's sent to the second, it would answer 304.
    for (const char* dist : {"/dist/", "/other/"}) {
        // The second character tells /dist/ from /other/.
        Content list = Content::json(std::string(R"({")") + (dist[1] == 'd' ? "distpack" : "otherpack") + R"(": {}})");
        // Both main lists carry the same ETag.
        list.etag = "\"1\"";
        // Served at each distribution's own path.
        server.serve(std::string(dist) + "packages.json", list);
        // Both distributions list r1.
        server.serve(std::string(dist) + "repos/", Content::json(Json{{"repos", {r1()}}}.dump()));
    }
    // A repository whose address now answers from another place, with the
    // same ETag but other content.
    for (const char* mirror : {"/mirror-a.json", "/mirror-b.json"}) {
        // The index's name is the mirror's path, which shows which mirror was used.
        Content index = Content::json(std::string(R"({"name": ")") + mirror + R"("})");
        // Both mirrors carry the same ETag as well.
        index.etag = "\"1\"";
        // Served at each mirror's path.
        server.serve(mirror, index);
    }
    // r1 first redirects to mirror a.
    server.serve("/r1.json", Content::redirect(server.url("/mirror-a.json")));
    // The first build stores validators for both.
    catalog.generate_package_info(true);
    // The first distribution's list was used.
    ASSERT_TRUE(catalog.package_exists("distpack"));
    // r1's name shows it was read from mirror a.
    ASSERT_EQ(catalog.repo_info()->at(r1()).name, "/mirror-a.json");

    // The second distribution has a different address.
    CONFIG.set("distribution-url", server.url("/other/"));
    // r1 now redirects to mirror b.
    server.serve("/r1.json", Content::redirect(server.url("/mirror-b.json")));
    server.clear_requests();
    // The build under the new addresses.
    catalog.generate_package_info(true);
    // Exactly one request to the new main list, with no validators.
    EXPECT_EQ(conditions_of(server, "/other/packages.json"), (std::vector{std::pair<std::string, std::string>()}));
    // The new distribution's list is used.
    EXPECT_TRUE(catalog.package_exists("otherpack"));
    EXPECT_FALSE(catalog.package_exists("distpack"));
    // r1's name now shows mirror b.
    EXPECT_EQ(catalog.repo_info()->at(r1()).name, "/mirror-b.json");
    EXPECT_EQ(conditions_of(server, "/mirror-b.json").front().first, "\"1\"")
        << "the redirect carried the old ETag, and the mirror's 304 was not taken";
    // The cache holds mirror b's index.
    EXPECT_EQ(read_json_file(cache(index_cache(r1())))["name"], "/mirror-b.json");
}

TEST_F(RefreshCatalogTest, A304WhoseCacheIsGoneMeanwhileIsAskedForAgainWhole) {
    // The cache file goes between the launcher's look at it and the answer.
    auto vanishing = [](fs::path file, std::string body) {
        // The handler removes the cache file when a conditional request arrives and answers 304
        // without a body, so the launcher cannot use the 304.
        return [file, body](const httplib::Request& request, httplib::Response& response) {
            // Every answer carries ETag "1".
            response.set_header("ETag", "\"1\"");
            // Only a request with validators removes the file and gets a 304.
            if (request.has_header("If-None-Match")) {
                fs::remove(file);
                response.status = 304;
                return;
            }
            // A request without validators gets the whole body.
            response.set_content(body, "application/json");
        };
    };
    // The list names r1 only.
    server.serve("/dist/repos/", Content::json(Json{{"repos", {r1()}}}.dump()));
    // The main list's cache vanishes when it is asked for conditionally.
    server.handle("/dist/packages.json", vanishing(cache("packages.json"), R"({"mainpack": {}})"));
    // r1's cache vanishes in the same way.
    server.handle("/r1.json", vanishing(cache(index_cache(r1())), r1_text("1.0")));
    // The first build stores the caches and validators.
    catalog.generate_package_info(true);
    // Validators are stored, so the next build asks conditionally.
    ASSERT_TRUE(fs::exists(validators_path(cache("packages.json"))));
    server.clear_requests();
    take_log();

    // Each 304 comes after its cache is gone, so the launcher has to ask again.
    catalog.generate_package_info(true);
    // Asking again is not a failure.
    EXPECT_FALSE(has_line(take_log(), "Could not"));
    // The main list is read again.
    EXPECT_TRUE(catalog.package_exists("mainpack"));
    // r1's index is read again.
    EXPECT_TRUE(catalog.package_exists("r1pack"));
    // Online despite the lost cache.
    EXPECT_EQ(catalog.repo_info()->at(r1()).status, "Online");
    // The handler sets no Last-Modified, so only an ETag is sent; a plain request has neither.
    const std::pair<std::string, std::string> asked{"\"1\"", ""}, plain;
    // The main list: a conditional request, then a plain one.
    EXPECT_EQ(conditions_of(server, "/dist/packages.json"), (std::vector{asked, plain}));
    // r1: a conditional HEAD, then a plain HEAD and a plain GET.
    EXPECT_EQ(conditions_of(server, "/r1.json"), (std::vector{asked, plain, plain})) << "HEAD, HEAD, GET";
    // The cache is written again from the whole answer.
    EXPECT_EQ(read_json_file(cache("packages.json")), Json::parse(R"({"mainpack": {}})"));
}

}  // namespace
}  // namespace zuno

namespace zuno {
namespace {

// The repository indexes are fetched at once, but what they give is taken in
// list order: answers that come back in the reverse order change nothing.
class ConcurrentCatalogTest : public CatalogTest {
protected:
    // Five repositories, the first one listed twice: q0 and q3 offer the
    // same pack, q4 repeats one of q0's, q1 fails (at its HEAD), q2 is not
    // JSON.
    void serve_repositories(test::ReverseAnswers* gate) {
        // The main list offers one package.
        server.serve("/dist/packages.json", Content::json(R"({"main1": {}})"));
        // Built as a comma-separated list of quoted addresses.
        std::string list;
        // q0 appears twice, first and last.
        for (const char* path : {"/q0.json", "/q1.json", "/q2.json", "/q3.json", "/q4.json", "/q0.json"})
            list += std::string(list.empty() ? "" : ", ") + "\"" + server.url(path) + "\"";
        // The list is served at /dist/repos/.
        server.serve("/dist/repos/", Content::json("{\"repos\": [" + list + "]}"));
        // q0 offers shared and p0.
        serve_held(gate, "/q0.json", 200,
                   R"({"name": "Q0", "packages": {"shared": {"description": "from q0"}, "p0": {}}})");
        // Status 500 for every method, so q1 fails at its HEAD.
        serve_held(gate, "/q1.json", 500, "down");
        // The wrong content type stops q2 at its HEAD.
        server.serve("/q2.json", Content::json(R"({"name": "Q2", "packages": {"p2": {}}})", "text/html"));
        // q3 offers shared and p3.
        serve_held(gate, "/q3.json", 200,
                   R"({"name": "Q3", "packages": {"shared": {"description": "from q3"}, "p3": {}}})");
        // q4 offers p4 and q0's p0.
        serve_held(gate, "/q4.json", 200, R"({"name": "Q4", "version": 4, "packages": {"p4": {}, "p0": {}}})");
    }

    // Answers HEAD at once; a GET waits for its turn when a gate is given.
    void serve_held(test::ReverseAnswers* gate, const std::string& path, int status, const std::string& body) {
        // The gate pointer is copied into the handler, so a null gate means every answer goes out
        // at once.
        server.handle(path, [gate, path, status, body](const httplib::Request& request, httplib::Response& response) {
            // Only a GET is held; a HEAD is answered at once.
            const bool held = gate && request.method == "GET";
            // Waits until the gate lets this path answer.
            if (held) gate->wait_turn(path);
            // Sets the status and body this path was given.
            response.status = status;
            response.set_content(body, "application/json");
            // Tells the gate this path has answered, so the next one in turn can go.
            if (held) gate->answered(path);
        });
    }
};

// The reference build answers everything at once; the second build holds the three good GETs so
// they answer in reverse list order, and both must give the same catalog, log and caches.
TEST_F(ConcurrentCatalogTest, AnswersInReverseOrderGiveTheSameCatalogLogAndCaches) {
    // The reference: every answer at once.
    serve_repositories(nullptr);
    // The reference build answers every request at once.
    ASSERT_TRUE(catalog.generate_package_info(true));
    // The reference log.
    const std::string reference_log = take_log();
    // The reference catalog.
    const auto reference = catalog.catalog();

    // The gate is given the three paths whose GETs it holds.
    test::ReverseAnswers gate({"/q0.json", "/q3.json", "/q4.json"});
    serve_repositories(&gate);
    // The caches of the held indexes are removed, so the caches checked at the end are the ones
    // this build wrote.
    for (const char* path : {"/q0.json", "/q3.json", "/q4.json"}) fs::remove(cache(index_cache(server.url(path))));
    // A new Repo, with nothing from the reference build.
    Repo second;
    // A full build with the gate in place.
    ASSERT_TRUE(second.generate_package_info(true));
    const std::string log = take_log();

    // Were the indexes fetched one at a time, q0's GET would wait for q4's answer while q4's
    // request never started, and the gate would time out.
    ASSERT_FALSE(gate.timed_out()) << "the indexes were not fetched at once";
    // The answers came in reverse list order.
    EXPECT_EQ(gate.order(), (std::vector<std::string>{"/q4.json", "/q3.json", "/q0.json"}));

    // The log is the same as the reference's, line for line.
    EXPECT_EQ(log, reference_log);
    const auto packages = second.package_info();
    // shared and p0 are kept from q0.
    EXPECT_EQ(names_of(*packages), (std::vector<std::string>{"default", "main1", "shared", "p0", "p3", "p4", "local"}));
    // The same names as the reference.
    EXPECT_EQ(names_of(*packages), names_of(reference->package_info));
    // The first source listed wins, not the first answer.
    EXPECT_EQ(packages->at("shared").description, "from q0") << "the first source listed wins, not the first answer";
    const auto repos = second.repo_info();
    // The same table as the reference.
    EXPECT_EQ(names_of(*repos), names_of(reference->repo_info));
    // The main list first, then the indexes in list order with q0's second listing dropped.
    EXPECT_EQ(names_of(*repos), (std::vector<std::string>{server.url("/dist/packages.json"), server.url("/q0.json"),
                                                          server.url("/q1.json"), server.url("/q2.json"),
                                                          server.url("/q3.json"), server.url("/q4.json")}));
    // Each index's expected status.
    const std::vector<std::pair<std::string, std::string>> states{{"/q0.json", "Online"},
                                                                  {"/q1.json", "Offline"},
                                                                  {"/q2.json", "Offline"},
                                                                  {"/q3.json", "Online"},
                                                                  {"/q4.json", "Online"}};
    // Status and name match the reference for each index.
    for (const auto& [path, status] : states) {
        const RepoRecord& record = repos->at(server.url(path));
        EXPECT_EQ(record.status, status) << path;
        EXPECT_EQ(record.name, reference->repo_info.at(server.url(path)).name) << path;
    }
    // The version 4 is kept as the text "4".
    EXPECT_EQ(repos->at(server.url("/q4.json")).version, "4");

    // The log in list order, whatever order the answers came in.
    const std::vector<std::string> in_order{
        "Adding repository: " + server.url("/q0.json"),
        "Adding repository: " + server.url("/q1.json"),
        "Could not get package information from " + server.url("/q1.json") + ".",
        "Adding repository: " + server.url("/q2.json"),
        "Could not get package information from " + server.url("/q2.json") +
            ".\n  Invalid content type: expected JSON, got 'text/html'",
        "Adding repository: " + server.url("/q3.json"),
        "Package shared already exists, skipping...",
        "Adding repository: " + server.url("/q4.json"),
        "Package p0 already exists, skipping...",
    };
    // Each search starts after the previous line, so a line out of order is reported as missing.
    std::size_t at = 0;
    // Walks the expected lines in order.
    for (const auto& line : in_order) {
        // Searches only after the previous line.
        const std::size_t found = log.find(line, at);
        // Stops at the first line that is missing or out of order.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << log;
        // The next search starts after this line.
        at = found + line.size();
    }

    // Caches of the indexes that came, none of the ones that failed.
    EXPECT_EQ(read_json_file(cache(index_cache(server.url("/q4.json"))))["name"], "Q4");
    // q0's cache was written again by this build.
    EXPECT_EQ(read_json_file(cache(index_cache(server.url("/q0.json"))))["name"], "Q0");
    // q1 failed, so it has no cache.
    EXPECT_FALSE(fs::exists(cache(index_cache(server.url("/q1.json")))));
    // q2 failed too.
    EXPECT_FALSE(fs::exists(cache(index_cache(server.url("/q2.json")))));
    // Requests were never cleared, so the count covers both builds: one GET each, although q0 is
    // listed twice.
    EXPECT_EQ(server.count("GET", "/q0.json"), 2) << "an address listed twice is asked for once per build";
}

}  // namespace
}  // namespace zuno
