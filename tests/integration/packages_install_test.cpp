// install_package through its states, with real 7z archives served on
// loopback and the catalog built from that server.
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "packages/packages.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zuno {
namespace {

using test::Content;
using test::LoopbackServer;
using test::read_file;
using test::has_line;
using test::take_log;
using test::write_file;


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
    std::vector<Progress> install(const std::string& name, std::function<bool(const Progress&)> on_value = {}) {
        std::vector<Progress> values;
        catalog.install_package(name, [&](const Progress& value) {
            values.push_back(value);
            return on_value ? on_value(value) : true;
        });
        return values;
    }
    fs::path data(const std::string& relative) const { return home.data_dir() / relative; }
    int gets() const { return server.count("GET", "/dist/packs/pack.zip"); }

    test::TempHome home;
    LoopbackServer server;
    test::TempDir work;
    Repo catalog;
    int made = 0;
};

TEST_F(InstallTest, InstallsAndThenLeavesACurrentPackageAlone) {
    const std::string bytes = serve_archive("pack", {{"cars/a/car.txt", "A"}, {"levels/l.txt", "L"}});
    publish({{"pack", {{"version", "1.0"}, {"checksum", checksum_of(bytes)}}}});

    const auto values = install("pack");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), Progress("pack", 0));
    EXPECT_EQ(values.back(), Progress("pack", 100));
    EXPECT_EQ(read_file(data("packs/pack/cars/a/car.txt")), "A");
    EXPECT_EQ(read_file(data("packs/pack.ver")), "1.0");
    EXPECT_EQ(read_file(data("downloads/pack.ver")), "1.0");
    EXPECT_TRUE(catalog.is_installed("pack"));
    EXPECT_FALSE(catalog.is_outdated("pack"));
    const std::string log = take_log();
    for (const char* line : {"Downloading pack...", "Verifying ", "Unpacking pack...", "Successfully extracted."})
        EXPECT_TRUE(has_line(log, line)) << line;
    EXPECT_LT(log.find("Downloading pack..."), log.find("Unpacking pack..."));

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

    // The launcher closes after the first chunk.
    auto values = install("pack", [](const Progress& value) {
        if (value.second > 0) close_event.set();
        return true;
    });
    EXPECT_TRUE(has_line(take_log(), "Could not download pack, skipping..."));
    const uintmax_t have = fs::file_size(data("downloads/pack.zip.part"));
    EXPECT_EQ(have, CHUNK_SIZE);
    EXPECT_FALSE(fs::exists(data("packs/pack")));

    // Later installs return at once while closing.
    EXPECT_TRUE(install("pack").empty());

    close_event.clear();
    server.clear_requests();
    values = install("pack");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front().second, static_cast<int>(have * 100 / bytes.size()));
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

    // A truncated archive extracts in part; with a version that parses to
    // zero, the folder it leaves counts as installed and current.
    install("nullver");
    EXPECT_TRUE(has_line(take_log(), "Could not extract nullver, skipping..."));
    EXPECT_TRUE(fs::exists(data("packs/nullver/cars/a.bin")));
    EXPECT_FALSE(fs::exists(data("packs/nullver.ver")));
    EXPECT_TRUE(catalog.is_installed("nullver"));
    EXPECT_FALSE(catalog.is_outdated("nullver"));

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
    fs::create_directories(data("packs/folderpack/cars"));
    catalog.update_package_info(true, true);

    catalog.remove_package("pack");
    EXPECT_TRUE(has_line(take_log(), "Removing pack..."));
    EXPECT_FALSE(fs::exists(data("packs/pack")));
    EXPECT_FALSE(fs::exists(data("packs/pack.ver")));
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

}  // namespace
}  // namespace zuno
