// Presets against a package catalog built from a distribution server on
// loopback, with real archives installed through them.
#include "presets/recipes.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "packages/download.hpp"
#include "packages/packages.hpp"
#include "support/archives.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

namespace zuno {
namespace {

using test::Content;
using test::has_line;
using test::LoopbackServer;
using test::read_file;
using test::take_log;

using Names = std::vector<std::string>;
using Value = std::optional<Progress>;

// What progress values show: item and percentage, or nothing.
using Shown = std::optional<std::pair<std::string, int>>;
// Reduces a progress value to its item and percentage so the tests compare and print only those
// two fields; an empty value stays empty.
Shown shown(const Value& value) {
    return value ? Shown(std::pair(value->item, value->percent)) : std::nullopt;
}
// Maps each value in turn, keeping the order and the empty values, so whole sequences can be
// compared at once.
std::vector<Shown> shown(const std::vector<Value>& values) {
    std::vector<Shown> out;
    for (const Value& value : values) out.push_back(shown(value));
    return out;
}

// The platform package of the system this runs on; a preset reports it through get_packages and
// has_package even though add_packages never stores it in packages.
const std::string PLATFORM_PACKAGE = "zuno_" + std::string(PLATFORM);
// A platform package of another system: in the catalog, never in a preset.
const std::string OTHER_PLATFORM = PLATFORM == "linux" ? "zuno_macos" : "zuno_linux";

// Each test gets its own temporary home, loopback distribution server and work folder; besides the
// five served packages, the catalog also lists "default", the local folder "afolder" and "local",
// as the first test asserts.
class RecipeCatalog : public ::testing::Test {
protected:
    // The global catalog and presets are emptied first so nothing from an earlier test leaks in;
    // the distribution address must be set before publish, which builds the catalog from it.
    void SetUp() override {
        repo.reset();
        recipes.clear();
        CONFIG.set("distribution-url", server.url("/dist/"));
        // The folder under packs is what makes "afolder" appear in the catalog as a local package.
        for (const char* folder : {"downloads", "packs/afolder"}) fs::create_directories(home.data_dir() / folder);
        for (const char* folder : {"repos", "recipes"}) fs::create_directories(home.config_dir() / folder);
        // An empty repository list, so packages.json is the only source of catalog entries.
        server.serve("/dist/repos/", Content::json(R"({"repos": []})"));
        // Only game_files carries a checksum; every other entry has just an address and a version.
        list = {
            {"game_files", package("game_files", "1.0", true)}, {"zuno_assets", package("zuno_assets", "2")},
            {"soundtrack", package("soundtrack", "1")},         {PLATFORM_PACKAGE, package(PLATFORM_PACKAGE, "1")},
            {OTHER_PLATFORM, package(OTHER_PLATFORM, "1")},
        };
        // Builds the catalog from the list just assigned, before any test body runs.
        publish();
    }
    // The globals are emptied again so no other suite sees this fixture's catalog after its
    // folders are gone.
    void TearDown() override {
        repo.reset();
        recipes.clear();
    }

    // Serves a fresh archive for the package and returns its list entry.
    Json package(const std::string& name, const std::string& version, bool checksum = false) {
        // Each archive holds one file, cars/<name>/version.txt, whose text is the version;
        // installed_version reads it back to tell which release went in.
        const fs::path archive = work / (name + "-" + version + ".zip");
        test::make_archive(archive, {{"cars/" + name + "/version.txt", version}});
        // A later call for the same name serves new bytes at the same address; the update step in
        // PrepareInstallsThenHandsOutOneEmptyValue relies on this to make version 3 the next
        // download.
        server.serve("/files/" + name + ".zip", Content::bytes(read_file(archive)));
        Json entry = {{"url", server.url("/files/" + name + ".zip")}, {"version", version}};
        if (checksum) entry["checksum"] = file_sha256(archive);
        return entry;
    }
    // Serves the current list and rebuilds the catalog from the network; the log and recorded
    // requests of that rebuild are thrown away so assertions see only what the test does next.
    void publish() {
        server.serve("/dist/packages.json", Content::json(list.dump()));
        repo.generate_package_info(true);
        take_log();
        server.clear_requests();
    }
    // Collects every value prepare hands out; the callback's false return asks prepare to stop,
    // e.g. with stop_after 1 the first value makes the size 1 and 1 < 1 is false.
    std::vector<Value> prepare(const Recipe& recipe, std::size_t stop_after = SIZE_MAX) {
        std::vector<Value> values;
        recipe.prepare([&](const Value& value) {
            values.push_back(value);
            return values.size() < stop_after;
        });
        return values;
    }
    // The package labels of the progress values, each run of one label once.
    static Names labels(const std::vector<Value>& values) {
        // For game_files 0, game_files 50, empty, zuno_assets 0 the result is game_files,
        // zuno_assets: empty values are skipped and only a change of label adds a name.
        Names out;
        for (const Value& value : values)
            if (value && (out.empty() || out.back() != value->item)) out.push_back(value->item);
        return out;
    }
    // Reads the version file that the package's archive unpacked under packs/<name>, which fails
    // if the package was never installed.
    std::string installed_version(const std::string& name) const {
        return read_file(home.data_dir() / "packs" / name / "cars" / name / "version.txt");
    }
    // The number of GET requests the server recorded for the package's archive, used to tell a
    // download from a reuse.
    int archive_gets(const std::string& name) const { return server.count("GET", "/files/" + name + ".zip"); }

    // Temporary home whose data and config folders the code under test uses.
    test::TempHome home;
    LoopbackServer server;
    test::TempDir work;
    // The packages.json content; tests edit it and call publish to change the catalog.
    Json list;
};

// The catalog's key order asserted here is the order in which presets sort their names below.
TEST_F(RecipeCatalog, AddingAndRemovingNames) {
    ASSERT_EQ(repo.package_info()->keys(), (Names{"default", "game_files", "zuno_assets", "soundtrack",
                                                  PLATFORM_PACKAGE, OTHER_PLATFORM, "afolder", "local"}));
    Recipe recipe({}, "Mine", "", "", false, true, false, false);

    // Neither name lands in packages; adding them sets root and writable instead.
    recipe.add_packages({"local", "default"});
    EXPECT_TRUE(recipe.writable);
    EXPECT_TRUE(recipe.root);
    EXPECT_TRUE(recipe.packages.empty());

    // Duplicates, unknown names and both platform packages are dropped, and the survivors come out
    // in catalog order: soundtrack was given first but follows game_files.
    recipe.add_packages(
        {"soundtrack", "unknown", OTHER_PLATFORM, PLATFORM_PACKAGE, "afolder", "game_files", "soundtrack"});
    EXPECT_EQ(recipe.packages, (Names{"game_files", "soundtrack", "afolder"}));
    // The full list is every name the preset has, in catalog order: default for root, the platform
    // package, and local for writable, with zuno_assets and the other platform left out.
    EXPECT_EQ(recipe.get_packages(),
              (Names{"default", "game_files", "soundtrack", PLATFORM_PACKAGE, "afolder", "local"}));

    struct Has {
        std::string name;
        bool expected;
    };
    // The platform package of this system counts as present without being stored; the other
    // system's never does.
    for (const Has& h : std::vector<Has>{{PLATFORM_PACKAGE, true},
                                         {OTHER_PLATFORM, false},
                                         {"local", true},
                                         {"default", true},
                                         {"soundtrack", true},
                                         {"zuno_assets", false},
                                         {"unknown", false}}) {
        EXPECT_EQ(recipe.has_package(h.name), h.expected) << h.name;
    }

    // Removing local clears writable, while unknown, absent and platform names are ignored, so the
    // platform package still counts as present.
    recipe.remove_packages({"local", "game_files", "unknown", PLATFORM_PACKAGE, "zuno_assets"});
    EXPECT_FALSE(recipe.writable);
    EXPECT_TRUE(recipe.root);
    EXPECT_EQ(recipe.packages, (Names{"soundtrack", "afolder"}));
    EXPECT_TRUE(recipe.has_package(PLATFORM_PACKAGE));
    EXPECT_FALSE(recipe.has_package("local"));

    // Removing default clears root, leaving default out of the full list.
    recipe.remove_packages({"default"});
    EXPECT_FALSE(recipe.root);
    EXPECT_EQ(recipe.get_packages(), (Names{"soundtrack", PLATFORM_PACKAGE, "afolder"}));

    // Removing leaves the rest in their order, sorted or not.
    recipe.packages = {"soundtrack", "zuno_assets", "game_files"};
    // Removal only erases: an unsorted list keeps its order.
    recipe.remove_packages({"zuno_assets"});
    EXPECT_EQ(recipe.packages, (Names{"soundtrack", "game_files"}));
}

// The set a whole list of statuses is computed from says, for every name,
// what asking each preset would say; lists taken over from files may hold the
// names that the flags decide.
TEST_F(RecipeCatalog, PackagesOfAnyAgreeWithAskingEachPreset) {
    // Plain stores local, default and the platform package with both trailing flags false; Flags
    // stores only afolder with both true.
    Recipe plain({"soundtrack", "local", "default", PLATFORM_PACKAGE}, "Plain", "", "", false, true, false, false);
    Recipe flags({"afolder"}, "Flags", "", "", false, true, true, true);
    const std::vector<std::string> names = {"soundtrack", "afolder", "game_files",     "local",
                                            "default",    "unknown", PLATFORM_PACKAGE, OTHER_PLATFORM};
    // Every combination, empty included, is checked name by name against has_package on each
    // preset.
    for (const std::vector<Recipe>& presets : {std::vector<Recipe>{}, std::vector<Recipe>{plain},
                                               std::vector<Recipe>{flags}, std::vector<Recipe>{plain, flags}}) {
        const auto any = packages_of_any(presets);
        for (const std::string& name : names) {
            const bool expected = std::any_of(presets.begin(), presets.end(),
                                              [&](const Recipe& recipe) { return recipe.has_package(name); });
            EXPECT_EQ(any.contains(name), expected) << name << " with " << presets.size() << " presets";
        }
    }
    // For local and default the flags decide, not the stored list.
    EXPECT_FALSE(packages_of_any({plain}).contains("local")) << "the list holds it, the flag says no";
    EXPECT_TRUE(packages_of_any({plain}).contains(PLATFORM_PACKAGE));
    EXPECT_TRUE(packages_of_any({}).empty());
}

// A stored list may hold names the catalog lacks; adding drops them (offline_pack and gone here)
// and sorts the rest into catalog order.
TEST_F(RecipeCatalog, AddingDropsStoredNamesTheCatalogLacks) {
    // As loaded from a file while a repository is offline.
    Recipe recipe({"offline_pack", "zuno_assets", "soundtrack", "gone"}, "Loaded", "", "", false, true);
    recipe.add_packages({"game_files"});
    EXPECT_EQ(recipe.packages, (Names{"game_files", "zuno_assets", "soundtrack"}));

    // Sorting on its own also drops gone, a name the catalog lacks.
    recipe.packages = {"soundtrack", "gone", "game_files"};
    recipe.sort_packages();
    EXPECT_EQ(recipe.packages, (Names{"game_files", "soundtrack"}));
}

// With no catalog, even a preset with no names is not current.
TEST_F(RecipeCatalog, CheckIsFalseWithAnEmptyCatalog) {
    repo.reset();
    EXPECT_FALSE(Recipe({}, "Empty").check());
}

TEST_F(RecipeCatalog, PrepareInstallsThenHandsOutOneEmptyValue) {
    // As loaded from a file: one name the catalog does not know.
    Recipe recipe({"game_files", "ghost", "zuno_assets"}, "Mine", "", "", false, true);
    // Not current: nothing is installed yet, and ghost is not in the catalog.
    EXPECT_FALSE(recipe.check());

    const auto values = prepare(recipe);

    // ghost is skipped with a log line, and the platform package is installed last though not
    // listed; soundtrack, absent from the preset, is not installed.
    EXPECT_EQ(labels(values), (Names{"game_files", "zuno_assets", PLATFORM_PACKAGE}));
    ASSERT_FALSE(values.empty());
    // One empty value ends the sequence and appears nowhere else.
    EXPECT_EQ(values.back(), std::nullopt);
    EXPECT_EQ(std::count(values.begin(), values.end(), std::nullopt), 1);
    // The first value starts game_files at 0 and the last before the empty one finishes the
    // platform package at 100.
    EXPECT_EQ(shown(values.front()), shown(Progress("game_files", 0)));
    EXPECT_EQ(shown(values[values.size() - 2]), shown(Progress(PLATFORM_PACKAGE, 100)));
    EXPECT_TRUE(has_line(take_log(), "Could not add package (ghost is unknown)"));
    EXPECT_EQ(installed_version("game_files"), "1.0");
    EXPECT_EQ(installed_version("zuno_assets"), "2");
    EXPECT_EQ(installed_version(PLATFORM_PACKAGE), "1");
    EXPECT_FALSE(fs::exists(home.data_dir() / "packs" / "soundtrack"));

    // ghost keeps check false; without it everything is current.
    EXPECT_FALSE(recipe.check());
    // Without the unknown name every stored package is installed, so check turns true.
    recipe.packages = {"game_files", "zuno_assets"};
    EXPECT_TRUE(recipe.check());
    server.clear_requests();
    // A current preset hands out just the empty value and makes no requests.
    EXPECT_EQ(prepare(recipe), std::vector<Value>{std::nullopt});
    EXPECT_TRUE(server.requests().empty());

    // A newer version in the catalog: only that package is brought up to date.
    list["zuno_assets"] = package("zuno_assets", "3");
    // Serving version 3 of zuno_assets and rebuilding the catalog makes the installed version 2
    // outdated.
    publish();
    EXPECT_FALSE(recipe.check());
    const auto update = prepare(recipe);
    // Only the outdated package is fetched again; game_files, still current, gets no request.
    EXPECT_EQ(labels(update), Names{"zuno_assets"});
    EXPECT_EQ(update.back(), std::nullopt);
    EXPECT_EQ(installed_version("zuno_assets"), "3");
    EXPECT_EQ(archive_gets("game_files"), 0);
    EXPECT_TRUE(recipe.check());

    // A package folder deleted by hand counts as missing.
    fs::remove_all(home.data_dir() / "packs" / PLATFORM_PACKAGE);
    // check looks at the installed folders, so deleting one makes the preset outdated again.
    EXPECT_FALSE(recipe.check());
}

TEST_F(RecipeCatalog, PrepareGoesOnPastAFailingPackage) {
    // Replaces the served game_files archive with a 404 answer.
    server.serve("/files/game_files.zip", Content::error(404));
    Recipe recipe({"game_files", "soundtrack"}, "Mine", "", "", false, true);

    const auto values = prepare(recipe);

    // game_files is logged and skipped; the packages after it still install.
    EXPECT_EQ(labels(values), (Names{"soundtrack", PLATFORM_PACKAGE}));
    EXPECT_EQ(values.back(), std::nullopt);
    EXPECT_TRUE(has_line(take_log(), "Could not download game_files, skipping..."));
    EXPECT_EQ(installed_version("soundtrack"), "1");
    // Still not current, since game_files never went in.
    EXPECT_FALSE(recipe.check());
}

TEST_F(RecipeCatalog, ConsumerThatStopsEndsTheSequence) {
    Recipe recipe({"game_files", "zuno_assets"}, "Mine", "", "", false, true);

    // The consumer stops after the first value, game_files at 0.
    const auto values = prepare(recipe, 1);

    EXPECT_EQ(shown(values), std::vector<Shown>{shown(Progress("game_files", 0))});
    // Stopping there fetches nothing more and leaves no game_files folder behind.
    EXPECT_EQ(archive_gets("zuno_assets"), 0);
    EXPECT_EQ(archive_gets(PLATFORM_PACKAGE), 0);
    EXPECT_FALSE(fs::exists(home.data_dir() / "packs" / "game_files"));
}

TEST_F(RecipeCatalog, CleanRemovesThePresetsPackages) {
    Recipe all({"game_files", "zuno_assets"}, "All", "", "", false, true);
    // Installs both packages and the platform package so clean has something to remove.
    prepare(all);
    ASSERT_TRUE(all.check());
    take_log();

    // One catalog package, one local folder and one unknown name.
    Recipe recipe({"game_files", "afolder", "ghost"}, "Some", "", "", false, true);
    // Removes game_files with its .ver record and the platform package, which every preset
    // includes; zuno_assets, not in this preset, stays, and afolder stays as a local package.
    recipe.clean();

    const fs::path packs = home.data_dir() / "packs";
    EXPECT_FALSE(fs::exists(packs / "game_files"));
    EXPECT_FALSE(fs::exists(packs / "game_files.ver"));
    EXPECT_FALSE(fs::exists(packs / PLATFORM_PACKAGE));
    EXPECT_TRUE(fs::exists(packs / "zuno_assets"));
    EXPECT_TRUE(fs::exists(packs / "afolder"));
    const std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Not removing local package afolder."));
    EXPECT_TRUE(has_line(log, "Could not remove package (ghost is unknown)"));
    // The first preset loses game_files and the platform package, so it is no longer current.
    EXPECT_FALSE(all.check());
}

}  // namespace
}  // namespace zuno
