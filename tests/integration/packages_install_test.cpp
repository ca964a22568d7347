// install_package through its states, with real 7z archives served on
// loopback and the catalog built from that server.
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "packages/packages.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace zuno {
namespace {

using test::Content;
using test::has_line;
using test::LoopbackServer;
using test::read_file;
using test::take_log;
using test::write_file;

// What a progress value shows: its item and percentage.
std::pair<std::string, int> shown(const Progress& value) {
    return {value.item, value.percent};
}

// The first program of that name on the search path.
fs::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    throw std::runtime_error(name + " is not on the search path");
}

// Puts a folder first on the search path for the scope.
class SearchPathFirst {
public:
    explicit SearchPathFirst(const fs::path& folder) : previous_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (folder.string() + ":" + previous_).c_str(), 1);
    }
    ~SearchPathFirst() { ::setenv("PATH", previous_.c_str(), 1); }
    SearchPathFirst(const SearchPathFirst&) = delete;
    SearchPathFirst& operator=(const SearchPathFirst&) = delete;

private:
    std::string previous_;
};

// Runs a Python 3 script that writes crafted archives (what 7z itself
// would not make).
void run_python(const fs::path& folder, const std::string& script) {
    write_file(folder / "craft.py", script);
    const std::string command = "cd '" + folder.string() + "' && python3 craft.py";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the archive script failed");
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        CONFIG.set("distribution-url", server.url("/dist/"));
        for (const char* folder : {"downloads", "packs"}) fs::create_directories(home.data_dir() / folder);
        fs::create_directories(home.config_dir() / "repos");
    }

    // Makes an archive with the files, serves it as /dist/packs/<name>.zip
    // and returns its bytes.
    std::string serve_archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                              Content base = {}) {
        const fs::path archive = work / (name + "-" + std::to_string(++made) + ".zip");
        test::make_archive(archive, files);
        base.body = read_file(archive);
        server.serve("/dist/packs/" + name + ".zip", base);
        return base.body;
    }
    std::string checksum_of(const std::string& bytes) {
        const fs::path file = work / "sum";
        write_file(file, bytes);
        return file_sha256(file);
    }
    // Publishes a main list and rebuilds the catalog from it.
    void publish(const Json& list) {
        server.serve("/dist/packages.json", Content::json(list.dump()));
        catalog.generate_package_info(true);
        take_log();
        server.clear_requests();
    }
    // Installs one package as a job whose cancel token is cancelled.
    std::vector<Progress> install(const std::string& name, std::function<bool(const Progress&)> on_value = {}) {
        std::vector<Progress> values;
        catalog.install_packages(
            {name},
            [&](const Progress& value) {
                values.push_back(value);
                return on_value ? on_value(value) : true;
            },
            job());
        return values;
    }
    BatchOptions job() const {
        BatchOptions options;
        options.cancel = CancelToken(cancelled);
        return options;
    }
    fs::path data(const std::string& relative) const { return home.data_dir() / relative; }
    const std::shared_ptr<Flag> cancelled = std::make_shared<Flag>();
    int gets() const { return server.count("GET", "/dist/packs/pack.zip"); }
    // Puts a tmpfs of that size (as mount takes it: "1m") on the data
    // folder until the test ends; false where none can be mounted (it
    // needs root).
    bool mount_small_data_folder(const std::string& size) {
        const std::string mount =
            "mount -t tmpfs -o size=" + size + " zuno-test '" + home.data_dir().string() + "' 2>/dev/null";
        if (::geteuid() != 0 || std::system(mount.c_str()) != 0) return false;
        small_volume.emplace(home.data_dir());
        for (const char* folder : {"downloads", "packs"}) fs::create_directories(home.data_dir() / folder);
        return true;
    }
    // Random bytes, which no archive makes smaller.
    static std::string random_bytes(std::size_t size, unsigned seed) {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xff);
        return bytes;
    }

    test::TempHome home;
    LoopbackServer server;
    test::TempDir work;
    Repo catalog;
    int made = 0;
    struct Unmount {
        fs::path folder;
        explicit Unmount(fs::path mounted) : folder(std::move(mounted)) {}
        ~Unmount() {
            if (std::system(("umount '" + folder.string() + "'").c_str()) != 0) ADD_FAILURE() << "umount failed";
        }
        Unmount(const Unmount&) = delete;
        Unmount& operator=(const Unmount&) = delete;
    };
    std::optional<Unmount> small_volume;  // gone before home
};

// The whole-list form the Packs tab uses must say what the one-package
// queries say, for every shape the packs folder can take.
TEST_F(InstallTest, InstallStatesOfAWholeCatalogAgreeWithTheOneByOneQueries) {
    write_file(data("packs/mine/track.inf"), "x");  // a folder of the user's own: local
    const Json entry = {{"version", "2.0"}};
    publish({{"current", entry},
             {"behind", entry},
             {"no_version_file", entry},
             {"absent", entry},
             {"only_version_file", entry},
             {"a_file", entry},
             {"linked", entry}});
    for (const char* name : {"current", "behind", "no_version_file"}) fs::create_directories(data("packs") / name);
    write_file(data("packs/current.ver"), "2.0\n");
    write_file(data("packs/behind.ver"), "1.9\n");
    write_file(data("packs/only_version_file.ver"), "2.0\n");
    write_file(data("packs/a_file"), "not a folder");
    fs::create_directories(work / "elsewhere");
    fs::create_directory_symlink(work / "elsewhere", data("packs/linked"));
    write_file(data("packs/linked.ver"), "2.0\n");

    const auto packages = catalog.package_info();
    const auto states = catalog.install_states(*packages);
    ASSERT_EQ(states.size(), packages->size());
    std::size_t i = 0;
    for (const auto& [name, record] : *packages) {
        SCOPED_TRACE(name);
        EXPECT_EQ(states[i].installed, catalog.is_installed(name));
        EXPECT_EQ(states[i].outdated, states[i].installed && catalog.is_outdated(name));
        ++i;
    }
    // And what they both say, for the cases that matter.
    const auto state = [&](const std::string& name) { return states[*packages->index_of(name)]; };
    EXPECT_TRUE(state("current").installed && !state("current").outdated);
    EXPECT_TRUE(state("behind").installed && state("behind").outdated);
    EXPECT_TRUE(state("no_version_file").installed && state("no_version_file").outdated);
    EXPECT_TRUE(state("linked").installed && !state("linked").outdated);
    for (const char* name : {"absent", "only_version_file", "a_file"}) EXPECT_FALSE(state(name).installed) << name;
    for (const char* name : {"default", "local", "mine"}) EXPECT_TRUE(state(name).installed) << name;

    // Without a packs folder only the local packages count as installed.
    fs::remove_all(data("packs"));
    const auto none = catalog.install_states(*packages);
    i = 0;
    for (const auto& [name, record] : *packages) EXPECT_EQ(none[i++].installed, record.local) << name;
}

// The statuses follow a version file however it changes between two passes:
// rewritten in place to the same size within the same tick of the file
// system's clock, replaced by another file, removed.
TEST_F(InstallTest, InstallStatesFollowEveryChangeOfAVersionFile) {
    const Json entry = {{"version", "2.0"}};
    publish({{"a", entry}, {"b", entry}, {"c", entry}});
    for (const char* name : {"a", "b", "c"}) fs::create_directories(data("packs") / name);
    const auto packages = catalog.package_info();
    const auto outdated = [&] {
        const auto states = catalog.install_states(*packages);
        std::string marks;
        for (const char* name : {"a", "b", "c"}) {
            const auto state = states[*packages->index_of(name)];
            EXPECT_TRUE(state.installed) << name;
            EXPECT_EQ(state.outdated, catalog.is_outdated(name)) << name;
            marks += state.outdated ? 'o' : '-';
        }
        return marks;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        write_file(data("packs/a.ver"), "2.0");
        write_file(data("packs/b.ver"), "2.0");
        write_file(data("packs/c.ver"), "1.9");
        EXPECT_EQ(outdated(), "--o");
        write_file(data("packs/a.ver"), "1.9");
        write_file(work / "b.ver", "1.0");
        fs::rename(work / "b.ver", data("packs/b.ver"));
        fs::remove(data("packs/c.ver"));
        EXPECT_EQ(outdated(), "ooo");
    }
}

TEST_F(InstallTest, InstallsAndThenLeavesACurrentPackageAlone) {
    const std::string bytes = serve_archive("pack", {{"cars/a/car.txt", "A"}, {"levels/l.txt", "L"}});
    publish({{"pack", {{"version", "1.0"}, {"checksum", checksum_of(bytes)}}}});

    const auto values = install("pack");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(shown(values.front()), shown(Progress("pack", 0)));
    EXPECT_EQ(shown(values.back()), shown(Progress("pack", 100)));
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "A");
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1.0");
    EXPECT_EQ(read_file(data("downloads/pack.ver")), "1.0");
    EXPECT_TRUE(catalog.is_installed("pack"));
    EXPECT_FALSE(catalog.is_outdated("pack"));
    const std::string log = take_log();
    for (const char* line : {"Downloading pack...", "Verifying ", "Unpacking pack...", "Successfully extracted."})
        EXPECT_TRUE(has_line(log, line)) << line;
    EXPECT_LT(log.find("Downloading pack..."), log.find("Unpacking pack..."));

    // A plain zip: one 7-Zip process unpacks it, nothing else runs it.
    std::size_t runs = 0;
    for (std::size_t at = 0; (at = log.find("Running command ['7z'", at)) != std::string::npos; ++at) ++runs;
    EXPECT_EQ(runs, 1u);
    EXPECT_TRUE(has_line(log, "Running command ['7z', 'x', "));

    EXPECT_TRUE(install("pack").empty());
    EXPECT_TRUE(has_line(take_log(), "pack is already installed and up to date."));
    EXPECT_EQ(gets(), 1);

    // Local packages are always installed and current.
    for (const char* name : {"default", "local"}) {
        EXPECT_TRUE(install(name).empty());
        EXPECT_TRUE(has_line(take_log(), std::string(name) + " is already installed and up to date."));
    }
}

TEST_F(InstallTest, ReusesACurrentArchiveAndFollowsTheCatalogVersion) {
    const std::string v1 = serve_archive("pack", {{"cars/a/car.txt", "v1"}});
    publish({{"pack", {{"version", "1.0"}, {"checksum", checksum_of(v1)}}}});
    install("pack");

    // Folder deleted by hand: unpacked again from the archive.
    fs::remove_all(data("packs/pack"));
    EXPECT_TRUE(install("pack").empty());
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "v1");
    EXPECT_EQ(gets(), 1);

    // Version file missing: outdated while the catalog version is above 0.
    fs::remove(data("packs/pack.ver"));
    EXPECT_TRUE(catalog.is_outdated("pack"));
    install("pack");
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1.0");
    EXPECT_EQ(gets(), 1);

    // A newer catalog version with a new archive: downloaded and installed;
    // files of the old version are gone.
    const std::string v2 = serve_archive("pack", {{"cars/b/car.txt", "v2"}});
    publish({{"pack", {{"version", "1.1"}, {"checksum", checksum_of(v2)}}}});
    EXPECT_TRUE(catalog.is_outdated("pack"));
    EXPECT_TRUE(catalog.is_outdated("pack", "downloads"));
    EXPECT_FALSE(install("pack").empty());
    EXPECT_EQ(read_file(data("packs/pack/cars/b/car.txt")), "v2");
    EXPECT_FALSE(fs::exists(data("packs/pack/cars/a")));
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1.1");
    EXPECT_EQ(gets(), 1);

    // An installed copy newer than the catalog is never downgraded.
    write_file(data("packs/pack.ver"), "2.0\n");
    EXPECT_EQ(catalog.get_package_version("pack"), "2.0");
    EXPECT_FALSE(catalog.is_outdated("pack"));
    EXPECT_TRUE(install("pack").empty());
    EXPECT_TRUE(has_line(take_log(), "pack is already installed and up to date."));
}

TEST_F(InstallTest, WithoutChecksumTheDownloadsVersionFileDecides) {
    serve_archive("pack", {{"cars/a/car.txt", "A"}});
    publish({{"pack", {{"version", "3"}}}});
    install("pack");
    EXPECT_EQ(gets(), 1);
    fs::remove_all(data("packs/pack"));
    install("pack");
    EXPECT_EQ(gets(), 1) << "archive current by its version file";

    // An older downloads version: downloaded from the start, never resumed.
    write_file(data("downloads/pack.ver"), "2");
    write_file(data("downloads/pack.zip.part"), "stale bytes");
    fs::remove_all(data("packs/pack"));
    install("pack");
    EXPECT_EQ(gets(), 1 + 1);
    EXPECT_EQ(server.requests().back().range, "");
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "A");
}

TEST_F(InstallTest, AChecksumMismatchKeepsTheArchiveAndStartsOverNextTime) {
    const std::string good = serve_archive("pack", {{"cars/a/car.txt", "A"}});
    serve_archive("pack", {{"cars/a/car.txt", "tampered"}});
    publish({{"pack", {{"version", "1.0"}, {"checksum", checksum_of(good)}}}});

    install("pack");
    std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Verifying " + data("downloads/pack.zip").string()));
    EXPECT_TRUE(has_line(log, "Could not verify pack, skipping..."));
    EXPECT_TRUE(fs::exists(data("downloads/pack.zip")));
    EXPECT_FALSE(fs::exists(data("downloads/pack.ver")));
    EXPECT_FALSE(fs::exists(data("packs/pack")));

    server.serve("/dist/packs/pack.zip", Content::bytes(good));
    install("pack");
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "A");

    // A checksum in upper case never matches.
    std::string upper = checksum_of(good);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish({{"pack", {{"version", "5.0"}, {"checksum", upper}}}});
    install("pack");
    EXPECT_TRUE(has_line(take_log(), "Could not verify pack, skipping..."));
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1.0");
}

TEST_F(InstallTest, AnInterruptedDownloadResumesAndAServerIgnoringRangeStartsOver) {
    // Big enough for several chunks.
    std::mt19937 random(7);
    std::string big(3 * CHUNK_SIZE, '\0');
    for (char& c : big) c = static_cast<char>(random() & 0xff);  // does not compress
    const std::string bytes = serve_archive("pack", {{"cars/big.bin", big}});
    publish({{"pack", {{"version", "1.0"}, {"checksum", checksum_of(bytes)}}}});

    // The job is cancelled (the launcher closes) after the first chunk.
    auto values = install("pack", [this](const Progress& value) {
        if (value.percent > 0) cancelled->set();
        return true;
    });
    EXPECT_TRUE(has_line(take_log(), "Could not download pack, skipping..."));
    const uintmax_t have = fs::file_size(data("downloads/pack.zip.part"));
    EXPECT_EQ(have, CHUNK_SIZE);
    EXPECT_FALSE(fs::exists(data("packs/pack")));

    // Later installs of that job return at once.
    EXPECT_TRUE(install("pack").empty());

    cancelled->clear();
    server.clear_requests();
    values = install("pack");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front().percent, static_cast<int>(have * 100 / bytes.size()));
    EXPECT_EQ(server.requests().back().range, "bytes=" + std::to_string(have) + "-");
    EXPECT_EQ(read_file(data("packs/pack/cars/big.bin")), big);

    // A server that ignores Range: the whole archive it sends replaces the
    // partial file, so the install succeeds at once.
    Content ignoring;
    ignoring.ranges = false;
    ignoring.body = bytes;
    server.serve("/dist/packs/pack.zip", ignoring);
    fs::remove_all(data("packs/pack"));
    fs::remove(data("downloads/pack.zip"));
    write_file(data("downloads/pack.zip.part"), bytes.substr(0, 1000));
    install("pack");
    EXPECT_FALSE(has_line(take_log(), "Could not verify pack, skipping..."));
    EXPECT_EQ(fs::file_size(data("downloads/pack.zip")), bytes.size());
    EXPECT_EQ(read_file(data("packs/pack/cars/big.bin")), big);
}

TEST_F(InstallTest, FailuresEndTheInstallWithTheirLogLines) {
    server.serve("/dist/packs/garbage.zip", Content::bytes("this is not an archive"));
    std::mt19937 random(3);
    std::string noise(200000, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    const std::string whole = serve_archive("cut", {{"cars/a.bin", noise}, {"cars/b.bin", noise + "b"}});
    server.serve("/dist/packs/cut.zip", Content::bytes(whole.substr(0, whole.size() * 3 / 4)));
    publish({{"garbage", {{"version", "1.0"}}},
             {"nullver", {{"url", server.url("/dist/packs/cut.zip")}}},
             {"missing", {{"version", "1"}}}});
    Json index = {{"packages", {{"nourl", Json::object()}}}};
    server.serve("/dist/repos/", Content::json(Json{{"repos", {server.url("/repo.json")}}}.dump()));
    server.serve("/repo.json", Content::json(index.dump()));
    catalog.generate_package_info(true);
    take_log();

    install("unknown");
    EXPECT_TRUE(has_line(take_log(), "Unable to locate package unknown"));

    install("garbage");
    std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Could not extract garbage, skipping..."));
    EXPECT_FALSE(fs::exists(data("packs/garbage.ver")));
    EXPECT_FALSE(catalog.is_installed("garbage"));

    // A truncated archive extracts in part, beside the package folder: the
    // part never takes its place, so even without a version the package
    // does not count as installed.
    install("nullver");
    EXPECT_TRUE(has_line(take_log(), "Could not extract nullver, skipping..."));
    EXPECT_FALSE(fs::exists(data("packs/nullver")));
    EXPECT_FALSE(fs::exists(data("packs/" + Repo::get_staging_name("nullver"))));
    EXPECT_FALSE(fs::exists(data("packs/nullver.ver")));
    EXPECT_FALSE(catalog.is_installed("nullver"));

    install("missing");
    log = take_log();
    EXPECT_TRUE(has_line(log, "Could not fetch headers for " + server.url("/dist/packs/missing.zip") + "."));
    EXPECT_TRUE(has_line(log, "Could not download missing, skipping..."));
    EXPECT_FALSE(fs::exists(data("downloads/missing.zip.part")));

    install("nourl");
    log = take_log();
    EXPECT_TRUE(has_line(log, "Could not fetch headers for ."));
    EXPECT_TRUE(has_line(log, "Could not download nourl, skipping..."));
    EXPECT_FALSE(fs::exists(data("downloads/nourl.zip.part")));
}

TEST_F(InstallTest, TheGamePackageAlsoUpdatesAGameInTheDataRoot) {
    const std::string name = "zuno_" + std::string(PLATFORM);
    serve_archive(name, {{get_zuno_command(), "new game"}, {"data/x.txt", "x"}});
    publish({{name, {{"version", "1"}}}});

    install(name);
    EXPECT_EQ(read_file(data("packs/" + name + "/" + get_zuno_command())), "new game");
    EXPECT_FALSE(fs::exists(data(get_zuno_command()))) << "no game in the root: the root is left alone";

    write_file(data(get_zuno_command()), "old game");
    fs::remove_all(data("packs/" + name));
    install(name);
    EXPECT_EQ(read_file(data(get_zuno_command())), "new game");
    EXPECT_EQ(read_file(data("data/x.txt")), "x");
    EXPECT_EQ(read_file(data("packs/" + name + "/" + get_zuno_command())), "new game");
}

TEST_F(InstallTest, RemovingKeepsTheArchiveAndNeverTouchesLocalPackages) {
    const std::string bytes = serve_archive("pack", {{"cars/a/car.txt", "A"}});
    publish({{"pack", {{"version", "1.0"}, {"checksum", checksum_of(bytes)}}}});
    install("pack");
    EXPECT_EQ(read_file(data("packs/pack.sha256")), checksum_of(bytes));
    fs::create_directories(data("packs/folderpack/cars"));
    catalog.update_package_info(true, true);

    catalog.remove_package("pack");
    EXPECT_TRUE(has_line(take_log(), "Removing pack..."));
    EXPECT_FALSE(fs::exists(data("packs/pack")));
    EXPECT_FALSE(fs::exists(data("packs/pack.ver")));
    EXPECT_FALSE(fs::exists(data("packs/pack.sha256")));
    EXPECT_TRUE(fs::exists(data("downloads/pack.zip")));
    EXPECT_TRUE(fs::exists(data("downloads/pack.ver")));

    // A later install unpacks without downloading.
    install("pack");
    EXPECT_TRUE(catalog.is_installed("pack"));
    EXPECT_EQ(gets(), 1);

    for (const char* name : {"default", "local", "folderpack"}) {
        catalog.remove_package(name);
        EXPECT_TRUE(has_line(take_log(), "Not removing local package " + std::string(name) + "."));
    }
    EXPECT_TRUE(fs::is_directory(data("packs/folderpack/cars")));
    EXPECT_TRUE(fs::is_directory(home.data_dir()));
}

// A share pins the archive a folder came from, also when the catalog gave
// no checksum to verify it by.
TEST_F(InstallTest, TheDigestOfAnArchiveWithoutChecksumIsKeptToo) {
    const std::string bytes = serve_archive("pack", {{"cars/a/car.txt", "A"}});
    publish({{"pack", {{"version", "1.0"}}}});
    install("pack");
    EXPECT_EQ(read_file(data("packs/pack.sha256")), checksum_of(bytes));
}

TEST_F(InstallTest, ABuildDuringTheDownloadChangesNothingTheInstallRecords) {
    const std::string v1 = serve_archive("pack", {{"cars/a/car.txt", "v1"}});
    publish({{"pack", {{"version", "1.0"}, {"checksum", checksum_of(v1)}}}});

    // The download waits until the test lets it go.
    test::RequestGate gate;
    server.handle("/dist/packs/pack.zip",
                  [hold = gate.hold(), v1](const httplib::Request& request, httplib::Response& response) {
                      if (request.method == "GET") hold();
                      response.set_content(v1, "application/zip");
                  });
    auto job = std::async(std::launch::async, [&] { catalog.install_package("pack"); });
    ASSERT_TRUE(gate.wait_reached());

    // Meanwhile a build publishes another version under another archive name.
    server.serve(
        "/dist/packages.json",
        Content::json(
            Json{{"pack", {{"version", "2.0"}, {"file", "pack-2.zip"}, {"checksum", checksum_of("v2")}}}}.dump()));
    catalog.generate_package_info(true);
    ASSERT_EQ(catalog.package_info()->at("pack").version, "2.0");

    gate.release();
    ASSERT_EQ(job.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(has_line(take_log(), "Successfully extracted."));
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "v1");
    EXPECT_EQ(read_file(data("downloads/pack.zip")), v1);
    EXPECT_EQ(read_file(data("downloads/pack.ver")), "1.0") << "the version that was downloaded";
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1.0");
    EXPECT_FALSE(fs::exists(data("downloads/pack-2.zip")));
    EXPECT_TRUE(catalog.is_outdated("pack")) << "so the next install takes the new version";
}

TEST_F(InstallTest, AnUnpackLeavesTheFolderCompleteOrAbsent) {
    // A 7z on the search path that, while the flag file exists, extracts and
    // then dies before it can report success: the launcher's side of a kill
    // during the extraction.
    const fs::path flag = work / "die";
    write_file(work / "bin" / "7z", "#!/bin/sh\nif [ \"$1\" = x ] && [ \"$3\" = -y ] && [ -e '" + flag.string() +
                                        "' ]; then\n  '" + find_program("7z").string() +
                                        "' \"$@\" >/dev/null 2>&1\n  kill -9 $$\nfi\nexec '" +
                                        find_program("7z").string() + "' \"$@\"\n");
    fs::permissions(work / "bin" / "7z", fs::perms::owner_all);
    SearchPathFirst path(work / "bin");

    // A package without a version: a folder of it would count as current.
    serve_archive("pack", {{"cars/a/car.txt", "A"}, {"levels/l.txt", "L"}});
    publish({{"pack", Json::object()}});
    write_file(flag, "");
    install("pack");
    EXPECT_TRUE(has_line(take_log(), "Could not extract pack, skipping..."));
    EXPECT_FALSE(fs::exists(data("packs/pack")));
    EXPECT_FALSE(catalog.is_installed("pack"));
    EXPECT_FALSE(fs::exists(data("packs/" + Repo::get_staging_name("pack"))));

    // A launcher killed during an unpack leaves its staging folder behind:
    // never a package, and gone at the next unpack.
    write_file(data("packs/" + Repo::get_staging_name("pack") + "/cars/a/car.txt"), "half");
    write_file(data("packs/" + Repo::get_staging_name("other") + "/x"), "half");
    catalog.update_package_info(false, true);
    EXPECT_EQ(catalog.package_info()->keys(), (std::vector<std::string>{"default", "pack", "local"}));

    fs::remove(flag);
    install("pack");
    EXPECT_TRUE(has_line(take_log(), "Successfully extracted."));
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "A");
    EXPECT_EQ(read_file(data("packs/pack/levels/l.txt")), "L");
    EXPECT_FALSE(fs::exists(data("packs/" + Repo::get_staging_name("pack"))));
    EXPECT_FALSE(fs::exists(data("packs/" + Repo::get_staging_name("other"))));

    // An update that dies keeps the whole older version, which stays
    // outdated, so the next install updates it.
    serve_archive("pack", {{"cars/b/car.txt", "B"}});
    publish({{"pack", {{"version", "2"}}}});
    write_file(flag, "");
    install("pack");
    EXPECT_TRUE(has_line(take_log(), "Could not extract pack, skipping..."));
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "A");
    EXPECT_FALSE(fs::exists(data("packs/pack/cars/b")));
    EXPECT_TRUE(catalog.is_outdated("pack"));
    fs::remove(flag);
    install("pack");
    EXPECT_EQ(read_file(data("packs/pack/cars/b/car.txt")), "B");
    EXPECT_FALSE(fs::exists(data("packs/pack/cars/a")));
    EXPECT_EQ(read_file(data("packs/pack.ver")), "2");
    // The older folder, set aside for the swap, went with it.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(data("packs"))) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    // Beside it, its version and the digest of the archive it came from.
    EXPECT_EQ(entries, (std::vector<std::string>{"pack", "pack.sha256", "pack.ver"}));
}

TEST_F(InstallTest, AnArchiveWithEntriesOutsideItsFolderIsRefused) {
    // Where the crafted entries aim: two levels above the staging folder is
    // the data folder, and an absolute path into the work folder.
    const fs::path outside = work / "outside";
    fs::create_directories(outside);
    run_python(work.path(), R"(import io, tarfile, zipfile
def member(tar, name, data=b"", link=None):
    info = tarfile.TarInfo(name)
    if link is not None:
        info.type, info.linkname = tarfile.SYMTYPE, link
    else:
        info.size = len(data)
    tar.addfile(info, io.BytesIO(data))
with zipfile.ZipFile("dotdot.zip", "w") as z:
    z.writestr("cars/ok.txt", "ok")
    z.writestr("../../escaped.txt", "evil")
with zipfile.ZipFile("absolute.zip", "w") as z:
    z.writestr("cars/ok.txt", "ok")
    z.writestr(")" + outside.string() +
                                R"(/absolute.txt", "evil")
link = zipfile.ZipInfo("cars/link")
link.create_system, link.external_attr = 3, 0o120777 << 16
with zipfile.ZipFile("link.zip", "w") as z:
    z.writestr(link, ")" + outside.string() +
                                R"(")
    z.writestr("cars/link/zip.txt", "evil")
with tarfile.open("link.tar", "w") as t:
    member(t, "cars/ok.txt", b"ok")
    member(t, "cars/up", link="../../../..")
    member(t, "cars/link", link=")" +
                                outside.string() + R"(")
    member(t, "cars/link/tar.txt", b"evil")
)");
    Json list = Json::object();
    for (const char* file : {"dotdot.zip", "absolute.zip", "link.zip", "link.tar"}) {
        const std::string name = fs::path(file).stem().string() + "-" + fs::path(file).extension().string().substr(1);
        server.serve("/files/" + std::string(file), Content::bytes(read_file(work / file)));
        list[name] = {{"url", server.url("/files/" + std::string(file))}, {"version", "1"}};
    }
    publish(list);
    for (const auto& [name, entry] : list.items()) {
        SCOPED_TRACE(name);
        install(name);
        const std::string log = take_log();
        EXPECT_TRUE(
            has_line(log, "Refusing archive '" + catalog.get_package_file(name).string() + "'.\n  The entry '"));
        EXPECT_TRUE(has_line(log, "' would land outside the target folder."));
        EXPECT_TRUE(has_line(log, "Could not extract " + name + ", skipping..."));
        EXPECT_FALSE(fs::exists(data("packs/" + name)));
        EXPECT_FALSE(fs::exists(data("packs/" + Repo::get_staging_name(name))));
        // A plain zip is refused from its own directory, without a 7-Zip
        // listing; one with a link, and a tar, are listed by 7-Zip.
        const bool plain = name == "dotdot-zip" || name == "absolute-zip";
        EXPECT_EQ(log.find("'-slt'") == std::string::npos, plain);
    }
    EXPECT_FALSE(fs::exists(data("escaped.txt")));
    EXPECT_TRUE(fs::is_empty(outside));
}

// The lines of the log that tell what happened to which package, in order.
std::vector<std::string> story(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        for (const char* start :
             {"Downloading ", "Could not", "Unpacking ", "Successfully", "Unable to", "Verifying"}) {
            if (line.rfind(start, 0) == 0 && line.rfind("Downloading: ", 0) != 0) {
                lines.push_back(line.substr(0, line.find(" /")));  // paths differ per run
                break;
            }
        }
    }
    return lines;
}

// A batch downloads ahead while it unpacks, but its log reads as if each
// package ran after the other; one package failing for good leaves the rest
// installed and is reported with its reason; the progress counts the bytes
// of the whole batch.
TEST_F(InstallTest, ABatchGoesOnPastAFailureAndLogsInPackageOrder) {
    std::string sums[3];
    std::uint64_t total = 0;
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        std::mt19937 random(i);
        std::string big(2 * CHUNK_SIZE + 1000 * i, '\0');
        for (char& c : big) c = static_cast<char>(random() & 0xff);
        const std::string bytes = serve_archive(names[i], {{std::string(names[i]) + "/big.bin", big}});
        sums[i] = checksum_of(bytes);
        if (i != 1) total += bytes.size();
    }
    publish({{"a", {{"version", "1"}, {"checksum", sums[0]}}},
             {"b", {{"version", "1"}, {"checksum", sums[1]}}},
             {"c", {{"version", "1"}, {"checksum", sums[2]}}}});
    server.remove("/dist/packs/b.zip");

    std::vector<Progress> values;
    const BatchReport report = catalog.install_packages({"a", "nothing", "b", "c"}, [&](const Progress& value) {
        values.push_back(value);
        return true;
    });

    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].name, "b");
    EXPECT_NE(report.failed[0].reason.find("404"), std::string::npos) << report.failed[0].reason;
    EXPECT_FALSE(report.stopped);
    EXPECT_TRUE(catalog.is_installed("a") && !catalog.is_outdated("a"));
    EXPECT_FALSE(catalog.is_installed("b"));
    EXPECT_TRUE(catalog.is_installed("c") && !catalog.is_outdated("c"));
    EXPECT_EQ(story(take_log()), (std::vector<std::string>{
                                     "Downloading a...",
                                     "Verifying",
                                     "Unpacking a...",
                                     "Successfully extracted.",
                                     "Unable to locate package nothing",
                                     "Downloading b...",
                                     "Could not fetch headers for http://127.0.0.1:" + std::to_string(server.port()) +
                                         "/dist/packs/b.zip.",
                                     "Could not download b, skipping...",
                                     "Downloading c...",
                                     "Verifying",
                                     "Unpacking c...",
                                     "Successfully extracted.",
                                 }));

    // The whole batch's bytes: known before, counted once, never going back.
    ASSERT_FALSE(values.empty());
    std::uint64_t last = 0;
    for (const auto& value : values) {
        EXPECT_EQ(value.batch_total, total);
        EXPECT_GE(value.batch_done, last);
        last = value.batch_done;
    }
    EXPECT_EQ(values.back().batch_done, total);
    EXPECT_EQ(values.back().transferred, total);
}

// An archive with a checksum that fails after continuing a partial file of
// an earlier run is fetched once more from the start; one that fails after
// a whole fresh download is not fetched again.
TEST_F(InstallTest, AChecksumMismatchAfterContinuingStartsOverOnce) {
    std::mt19937 random(3);
    std::string big(2 * CHUNK_SIZE, '\0');
    for (char& c : big) c = static_cast<char>(random() & 0xff);
    const std::string bytes = serve_archive("pack", {{"big.bin", big}});
    publish({{"pack", {{"version", "1"}, {"checksum", checksum_of(bytes)}}}});
    write_file(data("downloads/pack.zip.part"), std::string(1000, 'x'));  // not a piece of it
    install("pack");
    const std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Could not verify pack; downloading it again from the start...")) << log;
    EXPECT_TRUE(catalog.is_installed("pack"));
    EXPECT_EQ(gets(), 2);

    publish({{"pack", {{"version", "2"}, {"checksum", std::string(64, '0')}}}});
    const BatchReport report = catalog.install_packages({"pack"});
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].reason, "the archive does not match its checksum");
    EXPECT_EQ(gets(), 1);
}

// A batch stops on its own job's cancel token, whether the token comes
// between two chunks or while the server is silent, and leaves the package
// out; another job's batch, with a token of its own, installs it while the
// first token stays set. The process-wide closing flag plays no part.
TEST_F(InstallTest, ABatchStopsOnItsOwnCancelTokenAndAnotherJobsBatchGoesOn) {
    std::mt19937 random(11);
    std::string big(3 * CHUNK_SIZE, '\0');
    for (char& c : big) c = static_cast<char>(random() & 0xff);
    Content silent;
    silent.stall_after = 1000;
    const struct {
        const char* name;
        Content base;
        bool while_silent;
    } cases[] = {{"between two chunks", {}, false}, {"while the server is silent", silent, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cancelled->clear();
        serve_archive("pack", {{"cars/big.bin", big}}, c.base);
        publish({{"pack", {{"version", "1"}}}});
        BatchReport stopped;
        if (c.while_silent) {
            std::thread batch([&] { stopped = catalog.install_packages({"pack"}, {}, job()); });
            const bool asked = test::wait_until([&] { return gets() == 1; });
            cancelled->set();
            batch.join();
            ASSERT_TRUE(asked);
        } else {
            stopped = catalog.install_packages(
                {"pack"},
                [this](const Progress& value) {
                    if (value.percent > 0) cancelled->set();
                    return true;
                },
                job());
        }
        EXPECT_TRUE(stopped.stopped);
        EXPECT_TRUE(stopped.failed.empty());
        EXPECT_FALSE(catalog.is_installed("pack"));
        EXPECT_TRUE(has_line(take_log(), "Could not download pack, skipping..."));

        // The process-wide closing flag plays no part in another job's batch.
        serve_archive("pack", {{"cars/big.bin", big}});
        BatchOptions other;
        other.cancel = CancelToken(std::make_shared<Flag>());
        close_event.set();
        const BatchReport installed = catalog.install_packages({"pack"}, {}, other);
        close_event.clear();
        EXPECT_FALSE(installed.stopped);
        EXPECT_TRUE(installed.failed.empty());
        EXPECT_TRUE(read_file(data("packs/pack/cars/big.bin")) == big);
        catalog.remove_package("pack");
        fs::remove_all(data("downloads"));
        fs::create_directories(data("downloads"));
    }
}

// A repair unpacks every package again; whether it fails, is stopped or a
// kill catches it between the two renames, each package stays whole, at its
// older version or at the new one.
TEST_F(InstallTest, AReinstallThatFailsOrStopsLeavesEachPackageWhole) {
    serve_archive("pack", {{"cars/a.txt", "A"}, {"levels/l.txt", "L"}});
    publish({{"pack", {{"version", "1"}}}});
    install("pack");
    ASSERT_EQ(read_file(data("packs/pack/cars/a.txt")), "A");
    write_file(data("packs/pack/cars/a.txt"), "damaged");

    // A repair puts it right.
    EXPECT_TRUE(catalog.install_packages({"pack"}, {}, {.reinstall = true, .unknown = {}, .pinned = {}, .cancel = {}})
                    .failed.empty());
    EXPECT_EQ(read_file(data("packs/pack/cars/a.txt")), "A");

    // The archive went bad: the repair fails and the package stays.
    write_file(data("downloads/pack.zip"), "not an archive");
    const BatchReport failed =
        catalog.install_packages({"pack"}, {}, {.reinstall = true, .unknown = {}, .pinned = {}, .cancel = {}});
    ASSERT_EQ(failed.failed.size(), 1u);
    EXPECT_EQ(read_file(data("packs/pack/cars/a.txt")), "A");
    EXPECT_EQ(read_file(data("packs/pack/levels/l.txt")), "L");
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1");

    // A new version whose download the launcher's close stops.
    std::mt19937 random(5);
    std::string big(3 * CHUNK_SIZE, '\0');
    for (char& c : big) c = static_cast<char>(random() & 0xff);
    serve_archive("pack", {{"cars/b.txt", big}});
    publish({{"pack", {{"version", "2"}}}});
    const BatchReport stopped = catalog.install_packages(
        {"pack"},
        [this](const Progress& value) {
            if (value.percent > 0) cancelled->set();
            return true;
        },
        job());
    cancelled->clear();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.failed.empty());
    EXPECT_EQ(read_file(data("packs/pack/cars/a.txt")), "A");
    EXPECT_FALSE(fs::exists(data("packs/pack/cars/b.txt")));

    // Killed after the older folder was set aside: the next unpack of any
    // package puts it back before it begins.
    fs::rename(data("packs/pack"), data("packs/" + Repo::get_set_aside_name("pack")));
    catalog.update_package_info(false, true);
    EXPECT_FALSE(catalog.package_info()->contains(Repo::get_set_aside_name("pack")));
    serve_archive("other", {{"o.txt", "O"}});
    publish({{"pack", {{"version", "1"}}}, {"other", {{"version", "1"}}}});
    install("other");
    EXPECT_TRUE(has_line(take_log(), "Restored "));
    EXPECT_EQ(read_file(data("packs/pack/cars/a.txt")), "A");
    EXPECT_FALSE(fs::exists(data("packs/" + Repo::get_set_aside_name("pack"))));
}

// The packs folder's folders, version files and packlists aside.
std::vector<std::string> folders_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A process killed (SIGKILL) at each step of the folder swap of an update
// from v1 to v2; then what the next start does before anything reads the
// packs. One whole version is left and no staging folder; halfway through
// the swap it is the older one, put back.
#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UNDER_THREAD_SANITIZER = true;
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

TEST_F(InstallTest, AStartAfterAKillDuringAFolderSwapLeavesOneWholeVersion) {
    // The child forked from a process with threads runs 7-Zip, which
    // ThreadSanitizer does not support; the test has no threads of its own.
    if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "forks a process that has threads";
    serve_archive("pack", {{"cars/a.txt", "v1"}, {"levels/l.txt", "L1"}});
    publish({{"pack", {{"version", "1"}}}});
    install("pack");
    ASSERT_EQ(read_file(data("packs/pack/cars/a.txt")), "v1");
    fs::copy(data("packs/pack"), work / "v1", fs::copy_options::recursive);
    test::make_archive(data("downloads/pack.zip"), {{"cars/b.txt", "v2"}, {"levels/l.txt", "L2"}});

    const std::string staging = Repo::get_staging_name("pack");
    const std::string aside = Repo::get_set_aside_name("pack");
    struct Case {
        const char* name;
        Repo::SwapStep step;
        std::vector<std::string> left;  // sorted
        bool restored;
        std::string version;  // what the package folder holds afterwards
    } cases[] = {
        {"new folder complete beside the old", Repo::SwapStep::unpacked, {staging, "pack"}, false, "v1"},
        {"old folder set aside", Repo::SwapStep::set_aside, {aside, staging}, true, "v1"},
        {"new folder in its place", Repo::SwapStep::swapped, {aside, "pack"}, false, "v2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data("packs/pack"));
        fs::copy(work / "v1", data("packs/pack"), fs::copy_options::recursive);
        take_log();

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Repo::set_swap_hook([&](Repo::SwapStep step) {
                if (step == c.step) ::raise(SIGKILL);
            });
            catalog.unpack_package("pack");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_EQ(folders_in(data("packs")), c.left);

        // The next start's catalog, before any job.
        Repo().recover_unpacks();
        const std::string log = take_log();
        EXPECT_EQ(has_line(log, "Restored " + data("packs/pack").string() + "."), c.restored) << log;
        EXPECT_EQ(folders_in(data("packs")), std::vector<std::string>{"pack"});
        const bool v1 = c.version == "v1";
        EXPECT_EQ(read_file(data("packs/pack/levels/l.txt")), v1 ? "L1" : "L2");
        EXPECT_EQ(fs::exists(data("packs/pack/cars/a.txt")), v1);
        EXPECT_EQ(fs::exists(data("packs/pack/cars/b.txt")), !v1);
        // The version file still names v1, so a v2 folder counts as outdated
        // and the next update puts it right.
        EXPECT_TRUE(catalog.is_installed("pack"));
        EXPECT_EQ(read_file(data("packs/pack.ver")), "1");
    }
}

// A data folder on a volume too small for a batch: refused before any byte
// is downloaded, with how much it needs. Needs root to mount a small tmpfs.
TEST_F(InstallTest, ABatchTheVolumeCannotHoldIsRefusedBeforeDownloading) {
    const fs::path small = home.data_dir();
    if (!mount_small_data_folder("1m")) GTEST_SKIP() << "cannot mount a tmpfs here";

    std::mt19937 random(9);
    std::string big(700 * 1024, '\0');
    for (char& c : big) c = static_cast<char>(random() & 0xff);
    const std::string bytes = serve_archive("pack", {{"big.bin", big}});
    publish({{"pack", {{"version", "1"}, {"checksum", checksum_of(bytes)}}}});
    const BatchReport report = catalog.install_packages({"pack"});
    ASSERT_TRUE(report.no_space.has_value());
    EXPECT_GE(report.no_space->needed, 2 * bytes.size());
    EXPECT_LE(report.no_space->available, 1024u * 1024u);
    const std::string message = report.no_space->message();
    EXPECT_NE(message.find("There is not enough free space in '" + small.string() + "': "), std::string::npos)
        << message;
    EXPECT_TRUE(has_line(take_log(), message));
    EXPECT_EQ(gets(), 0);
    EXPECT_FALSE(fs::exists(small / "downloads/pack.zip.part"));
    EXPECT_FALSE(catalog.is_installed("pack"));
}

// An update needs room for its new folder beside the one it replaces until
// the swap: a volume that would hold the batch only without that room
// refuses it, with the sizes, before a byte is downloaded.
TEST_F(InstallTest, AnUpdateIsRefusedWhenTheReplacedFolderLeavesNoRoom) {
    if (!mount_small_data_folder("1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string first = serve_archive("pack", {{"big.bin", random_bytes(420 * 1024, 1)}});
    publish({{"pack", {{"version", "1"}, {"checksum", checksum_of(first)}}}});
    ASSERT_TRUE(catalog.install_packages({"pack"}).failed.empty());
    fs::remove(data("downloads/pack.zip"));  // cleaned up since

    const std::string second = serve_archive("pack", {{"big.bin", random_bytes(420 * 1024, 2)}});
    publish({{"pack", {{"version", "2"}, {"checksum", checksum_of(second)}}}});
    const auto free_before = fs::space(home.data_dir()).available;
    ASSERT_GT(free_before, second.size()) << "the new archive alone fits";
    ASSERT_LT(free_before, 2 * second.size()) << "but not with its unpacked room as well";
    const BatchReport report = catalog.install_packages({"pack"});
    ASSERT_TRUE(report.no_space.has_value());
    EXPECT_EQ(report.no_space->needed, 2 * second.size()) << "the download and the folder beside the old one";
    EXPECT_EQ(report.no_space->message(), "There is not enough free space in '" + home.data_dir().string() +
                                              "': the packages need " + pretty_size(2.0 * second.size()) + " and " +
                                              pretty_size(static_cast<double>(report.no_space->available)) +
                                              " is free.");
    EXPECT_EQ(gets(), 0);
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1");
}

// 7-Zip running out of room says so: the failure names the full disk, and
// the package stays as it was.
TEST_F(InstallTest, AnUnpackThatFillsTheDiskSaysTheDiskIsFull) {
    if (!mount_small_data_folder("1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Zeros pack small and unpack large: the archive fits, its files do not.
    const std::string bytes = serve_archive("pack", {{"cars/zeros.bin", std::string(4 * 1024 * 1024, '\0')}});
    ASSERT_LT(bytes.size(), 64u * 1024);
    publish({{"pack", {{"version", "1"}, {"checksum", checksum_of(bytes)}}}});
    const BatchReport report = catalog.install_packages({"pack"});
    ASSERT_EQ(report.failed.size(), 1u);
    const std::string& reason = report.failed[0].reason;
    EXPECT_EQ(reason.rfind("The disk is full: '" + data("packs").string() + "' has ", 0), 0u) << reason;
    const std::string log = take_log();
    EXPECT_TRUE(
        has_line(log, "Could not extract archive '" + data("downloads/pack.zip").string() + "'.\n  The disk is full: "))
        << log;
    EXPECT_TRUE(has_line(log, "Could not extract pack, skipping...")) << log;
    EXPECT_FALSE(catalog.is_installed("pack"));
    EXPECT_FALSE(fs::exists(data("packs/" + Repo::get_staging_name("pack"))));
}

// The outputs of 7-Zip that tell a full disk, and the free room that does
// when its words do not.
TEST(OutOfSpace, FromSevenZipsWordsOrTheRoomLeft) {
    struct Case {
        const char* output;
        std::optional<std::uint64_t> available;
        bool full;
    };
    const std::uint64_t plenty = 10ull * 1024 * 1024 * 1024;
    const Case cases[] = {
        {"\n\nSystem ERROR:\nerrno=28 : No space left on device\n", plenty, true},
        {"System ERROR:\nerrno=28 : Kein Platz auf dem Gerät\n", std::nullopt, true},
        {"ERROR: There is not enough space on the disk.\n", plenty, true},
        {"ERROR: Data Error : cars/a.txt\n", plenty, false},
        {"ERROR: Data Error : cars/a.txt\n", std::nullopt, false},
        {"ERROR: Data Error : cars/a.txt\n", 4096, true},
        {"ERROR: Data Error : cars/a.txt\n", FULL_DISK_SLACK - 1, true},
        {"ERROR: Data Error : cars/a.txt\n", FULL_DISK_SLACK, false},
        {"System ERROR:\nerrno=280 : unknown\n", plenty, false},
    };
    for (const auto& c : cases) EXPECT_EQ(out_of_space(c.output, c.available), c.full) << c.output;
}

// A server asking for a wait longer than a package's patience does not hold
// the batch: that package fails at once with the wait named, the others go
// on, the batch's waits together stay within its own bound, and Retry
// Failed brings them in once the server is back.
TEST_F(InstallTest, AServerAskingForALongWaitFailsItsPackageAndTheBatchGoesOn) {
    std::vector<std::chrono::milliseconds> waits;
    RetryPolicy rules = retry_policy();
    rules.patience = std::chrono::seconds(3);
    rules.batch_patience = std::chrono::seconds(3);
    rules.sleep = [&waits](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        return false;
    };
    set_retry_policy(rules);
    Json list = Json::object();
    std::map<std::string, std::string> archives;
    for (const char* name : {"a", "b", "c", "d"}) {
        archives[name] = serve_archive(name, {{std::string("cars/") + name + ".txt", name}});
        list[name] = {{"version", "1"}, {"checksum", checksum_of(archives[name])}};
    }
    publish(list);
    auto asking = [](const char* wait) {
        Content busy = Content::error(503);
        busy.headers = {{"Retry-After", wait}};
        return std::vector<Content>(8, busy);
    };
    server.serve_after_faults("/dist/packs/a.zip", asking("999999"), Content::bytes(archives["a"]));
    server.serve_after_faults("/dist/packs/b.zip", asking("2"), Content::bytes(archives["b"]));
    server.serve_after_faults("/dist/packs/c.zip", asking("2"), Content::bytes(archives["c"]));

    const BatchReport report = catalog.install_packages({"a", "b", "c", "d"});
    ASSERT_EQ(report.failed.size(), 3u);
    const std::string asked_a = "; the server asks to wait 24 h 0 min";
    const std::string asked_bc = "; the server asks to wait 2.0 s";
    EXPECT_EQ(report.failed[0].name, "a");
    EXPECT_NE(report.failed[0].reason.find("503"), std::string::npos) << report.failed[0].reason;
    EXPECT_TRUE(report.failed[0].reason.ends_with(asked_a)) << report.failed[0].reason;
    EXPECT_EQ(report.failed[1].name, "b");
    EXPECT_TRUE(report.failed[1].reason.ends_with(asked_bc)) << report.failed[1].reason;
    EXPECT_EQ(report.failed[2].name, "c");
    EXPECT_TRUE(report.failed[2].reason.ends_with(asked_bc)) << report.failed[2].reason;
    EXPECT_TRUE(catalog.is_installed("d"));
    // b waited once within its patience; then the batch had 1 s left, which
    // holds neither b's second wait nor c's first.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
    EXPECT_EQ(server.count("GET", "/dist/packs/a.zip"), 1);
    EXPECT_EQ(server.count("GET", "/dist/packs/b.zip"), 2);
    EXPECT_EQ(server.count("GET", "/dist/packs/c.zip"), 1);

    // The server is back: retrying the failed ones brings them in.
    for (const char* name : {"a", "b", "c"})
        server.serve("/dist/packs/" + std::string(name) + ".zip", Content::bytes(archives[name]));
    EXPECT_TRUE(catalog.install_packages({"a", "b", "c"}).failed.empty());
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(catalog.is_installed(name)) << name;
    set_retry_policy({});
}

// A policy given to a batch stands for the default: its attempts, its
// batch-wide patience and the clock its waits pass on.
TEST_F(InstallTest, APolicyGivenToABatchGovernsItsDownloads) {
    using ms = std::chrono::milliseconds;
    std::vector<ms> default_waits;
    RetryPolicy fallback = retry_policy();
    fallback.attempts = 1;
    fallback.sleep = [&](ms wait) {
        default_waits.push_back(wait);
        return false;
    };
    set_retry_policy(fallback);
    std::vector<ms> waits;
    RetryPolicy own;
    own.batch_patience = std::chrono::seconds(3);
    own.sleep = [&](ms wait) {
        waits.push_back(wait);
        return false;
    };

    Json list = Json::object();
    std::map<std::string, std::string> archives;
    Content busy = Content::error(503);
    busy.headers = {{"Retry-After", "2"}};
    for (const char* name : {"a", "b"}) {
        archives[name] = serve_archive(name, {{std::string("cars/") + name + ".txt", name}});
        list[name] = {{"version", "1"}, {"checksum", checksum_of(archives[name])}};
        server.serve_after_faults("/dist/packs/" + std::string(name) + ".zip", {busy}, Content::bytes(archives[name]));
    }
    publish(list);

    const BatchReport report = catalog.install_packages({"a", "b"}, {}, {}, own);
    // a waited its 2 s; the 1 s the batch had left did not hold b's.
    EXPECT_TRUE(catalog.is_installed("a"));
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].name, "b");
    EXPECT_TRUE(report.failed[0].reason.ends_with("; the server asks to wait 2.0 s")) << report.failed[0].reason;
    EXPECT_EQ(waits, (std::vector<ms>{std::chrono::seconds(2)}));
    EXPECT_TRUE(default_waits.empty());
    EXPECT_EQ(server.count("GET", "/dist/packs/a.zip"), 2);
    EXPECT_EQ(server.count("GET", "/dist/packs/b.zip"), 1);
}

// A download that starts over (the connection broke, then the server sent
// the whole file instead of the rest) never takes the batch's transferred
// bytes back, nor counts more than came.
TEST_F(InstallTest, TheBatchsTransferredBytesNeverGoBackAcrossARestart) {
    const std::string bytes = serve_archive("pack", {{"big.bin", random_bytes(3 * CHUNK_SIZE, 7)}});
    publish({{"pack", {{"version", "1"}, {"checksum", checksum_of(bytes)}}}});
    Content dropped = Content::bytes(bytes);
    dropped.drop_after = 2 * CHUNK_SIZE + 100;
    Content whole = Content::bytes(bytes);
    whole.ranges = false;
    server.serve_after_faults("/dist/packs/pack.zip", {dropped}, whole);

    std::vector<Progress> values;
    const BatchReport report = catalog.install_packages({"pack"}, [&](const Progress& value) {
        values.push_back(value);
        return true;
    });
    EXPECT_TRUE(report.failed.empty());
    EXPECT_TRUE(has_line(take_log(), "The server sends the whole file; starting over."));
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_GE(values[i].transferred, values[i - 1].transferred) << "value " << i;
    EXPECT_GE(values.back().transferred, bytes.size());
    EXPECT_LE(values.back().transferred, server.body_bytes());
}

// A server in trouble (a reset mid-body, a 503 asking for a second, a stall)
// costs the player nothing: the batch rides it out and installs the right
// files.
TEST_F(InstallTest, ABatchRidesOutAServerInTrouble) {
    http::session().set_timeouts(std::chrono::seconds(1), std::chrono::seconds(1));
    std::vector<std::pair<std::string, std::string>> contents;
    Json list = Json::object();
    for (const char* name : {"a", "b"}) {
        std::mt19937 random(name[0]);
        std::string big(2 * CHUNK_SIZE, '\0');
        for (char& c : big) c = static_cast<char>(random() & 0xff);
        const std::string bytes = serve_archive(name, {{"big.bin", big}});
        list[name] = {{"version", "1"}, {"checksum", checksum_of(bytes)}};
        contents.emplace_back(name, big);
    }
    publish(list);
    auto reset = Content::bytes(read_file(work / "a-1.zip"));
    reset.drop_after = 100000;
    auto busy = Content::error(503);
    busy.headers = {{"Retry-After", "1"}};
    server.serve_after_faults("/dist/packs/a.zip", {reset, busy}, Content::bytes(read_file(work / "a-1.zip")));
    auto stalled = Content::bytes(read_file(work / "b-2.zip"));
    stalled.stall_after = 50000;
    server.serve_after_faults("/dist/packs/b.zip", {stalled}, Content::bytes(read_file(work / "b-2.zip")));

    const BatchReport report = catalog.install_packages({"a", "b"});
    EXPECT_TRUE(report.failed.empty());
    for (const auto& [name, big] : contents) EXPECT_EQ(read_file(data("packs/" + name + "/big.bin")), big) << name;
    EXPECT_EQ(server.count("GET", "/dist/packs/a.zip"), 3);
    EXPECT_EQ(server.count("GET", "/dist/packs/b.zip"), 2);
}

}  // namespace
}  // namespace zuno
