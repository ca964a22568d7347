// A preset shared between two launchers, each with a home of its own,
// against one loopback distribution server: the real launcher run as a
// command, real archives made by 7z.
#include "model/preset_share.hpp"
#include "core/common.hpp"
#include "core/json_io.hpp"
#include "packages/download.hpp"
#include "support/archives.hpp"
#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

namespace zuno {
namespace {

namespace fs = std::filesystem;

using test::ChildProcess;
using test::Content;
using test::read_file;
using test::TempDir;
using test::write_file;

// GAME is the game's own package name for this platform. It serves as a folder in packs, as a
// ".ver" file name and as a published archive name.
const std::string GAME = "zuno_" + std::string(PLATFORM);

#ifdef ZUNO_LAUNCHER_EXE
// The launcher's path is fixed at build time. Without it, SetUp skips every test.
const std::string LAUNCHER = ZUNO_LAUNCHER_EXE;
#else
const std::string LAUNCHER;
#endif

// The result of one launcher run. code is empty when wait returns no exit status; out and err hold
// what was written to stdout and stderr.
struct Outcome {
    std::optional<int> code;
    std::string out;
    std::string err;
    // Only stdout lines that begin with '{' are parsed as JSON objects, so plain text mixed into
    // the output is skipped.
    std::vector<Json> lines() const {
        std::vector<Json> objects;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '{') objects.push_back(parse_json(line));
        return objects;
    }
};

// Formats a run for assertion messages: the exit code (or "none"), then stdout, then stderr.
std::string describe(const Outcome& run) {
    return "exit " + (run.code ? std::to_string(*run.code) : std::string("none")) + "\nout:\n" + run.out + "\nerr:\n" +
           run.err;
}

// One launcher: its home, its game folder with the stand-in game installed.
class Home {
public:
    // The config makes this home a custom install whose data folder is the game folder. It marks
    // the game installed and registered, and points the distribution, download and portal URLs at
    // the one shared loopback server.
    Home(const test::LoopbackServer& server) {
        const Json config{{"install-type", "custom"},
                          {"data-dir", game().string()},
                          {"installed", true},
                          {"uri-registered", true},
                          {"lobby-registered", true},
                          {"distribution-url", server.url("/dist/")},
                          {"download-url", server.url("/site/")},
                          {"portal-url", server.url("/portal/")}};
        // The config is written under config_dir, which is config/qoxa within this home's root.
        write_file(config_dir() / "config.json", config.dump(4));
        // The game package folder, plus a version file of "1" that matches the version SetUp
        // publishes for GAME.
        fs::create_directories(game() / "packs" / GAME);
        write_file(game() / "packs" / (GAME + ".ver"), "1");
        // The fake_game tool is copied to the path get_zuno_command gives, overwriting any earlier
        // copy.
        fs::copy_file(fs::path(ZUNO_BIN_DIR) / "tools" / "fake_game", game() / get_zuno_command(),
                      fs::copy_options::overwrite_existing);
    }

    // root is the temporary folder. Every other path of the home is derived from it.
    fs::path root() const { return dir_.path(); }
    fs::path game() const { return dir_ / "game"; }
    fs::path packs() const { return game() / "packs"; }
    fs::path config_dir() const { return dir_ / "config" / "qoxa"; }

    // Writes a writable, non-root recipe named slug, listing the packages in the given order, as
    // recipes/<slug>.json.
    void preset(const std::string& slug, const std::vector<std::string>& packages) const {
        write_file(config_dir() / "recipes" / (slug + ".json"),
                   Json{{"title", slug}, {"packages", packages}, {"writable", true}, {"root", false}}.dump(4));
    }

    // The shell changes into root and redirects stderr to runN.err. exec then replaces the shell
    // with the launcher, so the exit code is the launcher's. The launcher path is passed as $0 and
    // the args as "$@".
    Outcome run(const std::vector<std::string>& args) {
        // runs_ numbers each call, so every run of this home gets its own run1, run2, ... files.
        const std::string name = "run" + std::to_string(++runs_);
        std::vector<std::string> argv{
            "/bin/sh", "-c",
            "cd \"" + root().string() + "\" && exec \"$0\" \"$@\" 2>\"" + (dir_ / (name + ".err")).string() + "\"",
            LAUNCHER};
        argv.insert(argv.end(), args.begin(), args.end());
        // The environment comes from test::home_environment for this root. Both display variables
        // are emptied and NO_COLOR is set.
        auto env = test::home_environment(root());
        env["DISPLAY"] = "";
        env["WAYLAND_DISPLAY"] = "";
        env["NO_COLOR"] = "1";
        // The child writes its stdout to runN.out, which output() reads back after the wait.
        ChildProcess child(argv, env, dir_ / (name + ".out"));
        Outcome outcome;
        // wait gives the run up to 90 seconds.
        outcome.code = child.wait(std::chrono::seconds(90));
        outcome.out = child.output();
        std::error_code code;
        // The error_code overload keeps exists from throwing. A missing .err file leaves err
        // empty.
        if (fs::exists(dir_ / (name + ".err"), code)) outcome.err = read_file(dir_ / (name + ".err"));
        return outcome;
    }

private:
    TempDir dir_;
    int runs_ = 0;
};

// Every file below folder with its content, by relative path; folders as
// themselves.
std::map<std::string, std::string> tree(const fs::path& folder) {
    // Keys are paths relative to the folder. Folders map to "<folder>", so empty folders count in
    // comparisons too.
    std::map<std::string, std::string> files;
    std::error_code code;
    // A folder that does not exist gives an empty map, not an exception.
    if (!fs::exists(folder, code)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        files[relative] = entry.is_directory() ? std::string("<folder>") : read_file(entry.path());
    }
    return files;
}

// The packages of the share, their folders and version files, as a home has them.
std::map<std::string, std::string> installed(const Home& home, const std::vector<std::string>& names) {
    std::map<std::string, std::string> files;
    for (const std::string& name : names) {
        // Each package's tree is keyed under "<name>/", so several packages fit in one map.
        for (const auto& [path, content] : tree(home.packs() / name)) files[name + "/" + path] = content;
        for (const char* suffix : {".ver", ".sha256"}) {
            std::error_code code;
            const fs::path file = home.packs() / (name + suffix);
            files[name + suffix] = fs::exists(file, code) ? read_file(file) : std::string("<none>");
        }
    }
    return files;
}

// Each test gets one loopback server, one folder of archives, and a catalog that is rebuilt on
// each publish.
class SharedPresets : public ::testing::Test {
protected:
    // The game is published at version 1 with its own readme. cars, tracks and skins are published
    // at version 1 with default content.
    void SetUp() override {
#ifndef ZUNO_LAUNCHER_EXE
        // GTEST_SKIP in SetUp stops the test body from running.
        GTEST_SKIP() << "built without the launcher";
#endif
        publish(GAME, "1", {{"zuno_readme.txt", "the game"}});
        for (const char* name : {"cars", "tracks", "skins"}) publish(name, "1");
    }

    // Serves name at version as a real archive, with its digest in the list.
    std::string publish(const std::string& name, const std::string& version,
                        std::vector<std::pair<std::string, std::string>> files = {}) {
        // The default content is "<name>/<name>.txt" holding "<name> <version>". For example, cars
        // at 2 holds cars/cars.txt with "cars 2", so versions differ in digest and content.
        if (files.empty()) files = {{name + "/" + name + ".txt", name + " " + version}};
        // Each version gets its own folder under archives, so publishing version 2 writes a new
        // file instead of replacing version 1's.
        const fs::path archive = archives / version / (name + ".zip");
        fs::create_directories(archive.parent_path());
        test::make_archive(archive, files);
        server.serve("/files/" + name + ".zip", Content::from_file(archive));
        // The catalog's checksum is the SHA-256 of the archive file exactly as served.
        const std::string digest = file_sha256(archive);
        // The name's entry replaces any earlier one. The whole packages.json is then served again
        // with the updated catalog.
        catalog[name] = {{"url", server.url("/files/" + name + ".zip")}, {"version", version}, {"checksum", digest}};
        server.serve("/dist/packages.json", Content::json(catalog.dump()));
        return digest;
    }

    // The first home with the preset "race" installed and shared.
    std::unique_ptr<Home> shared_home() {
        auto home = std::make_unique<Home>(server);
        home->preset("race", {"cars", "tracks", "skins"});
        // The install is checked with EXPECT, so a failed install is reported but the caller still
        // gets the home.
        const Outcome install = home->run({"install", "--preset", "race"});
        EXPECT_EQ(install.code, 0) << describe(install);
        return home;
    }

    // Counts only archive requests under "/files/". Fetches of packages.json are left out.
    int file_requests() const {
        int count = 0;
        for (const auto& request : server.requests()) count += request.path.starts_with("/files/") ? 1 : 0;
        return count;
    }

    test::LoopbackServer server;
    TempDir archives;
    // Entries accumulate across publish calls, so packages.json always lists every package
    // published so far.
    Json catalog = Json::object();
    // The preset's packages, in the order the recipe lists them.
    const std::vector<std::string> names{"cars", "tracks", "skins"};
};

TEST_F(SharedPresets, ExportedFromOneHomeAndImportedByFileAndLinkInstallsTheSamePackages) {
    const auto first = shared_home();
    for (const std::string& name : names)
        EXPECT_EQ(read_file(first->packs() / (name + ".sha256")), catalog[name]["checksum"].get<std::string>())
            << "the digest of the archive is kept at its install";

    // With --json, the export prints one JSON document on stdout, which is parsed as a whole.
    const Outcome exported = first->run({"preset", "export", "race", "--json"});
    ASSERT_EQ(exported.code, 0) << describe(exported);
    const Json result = parse_json(exported.out);
    // The run starts in root, so the default export file is "race.zunopreset" there.
    const fs::path file = first->root() / "race.zunopreset";
    EXPECT_EQ(result["file"], file.string());
    const std::string text = read_file(file);
    const Json document = parse_json(text);
    EXPECT_EQ(document["format"], "zuno-preset");
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["name"], "race");
    ASSERT_EQ(document["packages"].size(), 3u);
    for (const Json& package : document["packages"]) {
        const std::string name = package["name"];
        EXPECT_EQ(package["version"], "1");
        EXPECT_EQ(package["sha256"], catalog[name]["checksum"]);
        // Each package names the catalog it came from: the packages.json under the distribution
        // URL.
        EXPECT_EQ(package["repository"], server.url("/dist/packages.json"));
    }
    const std::string link = result["link"];
    EXPECT_TRUE(link.starts_with("qoxa://preset/"));
    // The printed "share" object equals the document written to the file.
    EXPECT_EQ(result["share"], document);
    // Plain output prints the link too.
    const Outcome plain = first->run({"preset", "export", "race", "--output", "copy.zunopreset"});
    ASSERT_EQ(plain.code, 0) << describe(plain);
    // Without --json, the link still appears somewhere in the printed output.
    EXPECT_NE(plain.out.find(link), std::string::npos) << plain.out;
    // --output writes the same text under the given name.
    EXPECT_EQ(read_file(first->root() / "copy.zunopreset"), text);

    // A snapshot of the first home's folders, version files and digests for the three packages.
    const auto expected = installed(*first, names);
    // The file path and the link are each imported into a fresh second home.
    for (const std::string& how : {file.string(), link}) {
        Home second(server);
        const Outcome imported = second.run({"preset", "import", how, "--json"});
        ASSERT_EQ(imported.code, 0) << describe(imported);
        bool listed = false;
        // Only "share" lines are examined. Every row must have kind "same", since the catalog
        // still matches the share.
        for (const Json& line : imported.lines()) {
            if (line["type"] != "share") continue;
            listed = true;
            for (const Json& row : line["packages"]) EXPECT_EQ(row["kind"], "same") << row.dump();
        }
        EXPECT_TRUE(listed) << imported.out;
        // The second home ends up with the same folders, contents, versions and digests as the
        // first.
        EXPECT_EQ(installed(second, names), expected);
        const Json preset = parse_json(read_file(second.config_dir() / "recipes" / "race.json"));
        EXPECT_EQ(preset["packages"], (Json{"cars", "tracks", "skins"}));
        // Importing also writes race.txt, the packlist, in the packs folder.
        EXPECT_TRUE(fs::exists(second.packs() / "race.txt")) << "its packlist is written";
    }
}

TEST_F(SharedPresets, AnotherArchiveOnTheServerIsListedAndOnlyTheExplicitChoiceInstallsIt) {
    const auto first = shared_home();
    // Cars is pinned at version 1 in the exported share.
    ASSERT_EQ(first->run({"preset", "export", "race"}).code, 0);
    const fs::path file = first->root() / "race.zunopreset";
    // The snapshot of cars at version 1 is taken before the server moves on.
    const auto pinned_cars = installed(*first, {"cars"});
    // After this, the catalog offers cars at 2 with another digest, so it no longer matches the
    // share.
    publish("cars", "2");

    Home second(server);
    const Outcome listed = second.run({"preset", "import", file.string(), "--json"});
    // Exit code 1 means a package was left out while the others installed.
    EXPECT_EQ(listed.code, 1) << describe(listed);
    Json cars;
    Json left_out;
    // The "share" line carries the row comparing cars. A separate "package" line carries its
    // install result.
    for (const Json& line : listed.lines()) {
        if (line["type"] == "share")
            for (const Json& row : line["packages"])
                if (row["name"] == "cars") cars = row;
        if (line["type"] == "package" && line["name"] == "cars") left_out = line;
    }
    EXPECT_EQ(cars["kind"], "newer") << listed.out;
    EXPECT_EQ(cars["version"], "1");
    EXPECT_EQ(cars["available"], "2");
    EXPECT_EQ(left_out["result"], "left-out") << listed.out;
    EXPECT_NE(listed.err.find("cars: the catalog has another archive than the shared one"), std::string::npos)
        << listed.err;
    // Cars is not replaced by the catalog's version 2.
    EXPECT_FALSE(fs::exists(second.packs() / "cars")) << "nothing is installed in its place";
    // The other two packages install exactly as in the first home.
    EXPECT_EQ(installed(second, {"tracks", "skins"}), installed(*first, {"tracks", "skins"}));

    // A copy of the pinned archive still in the downloads folder is used as is.
    Home third(server);
    // Third gets the first home's downloaded cars.zip and cars.ver, the archive pinned by the
    // share.
    fs::create_directories(third.game() / "downloads");
    for (const char* kept : {"cars.zip", "cars.ver"})
        fs::copy_file(first->game() / "downloads" / kept, third.game() / "downloads" / kept);

    // A share cannot relabel that archive: pinned as another version, it is
    // left out.
    Home relabelled(server);
    // Relabelled gets the same downloaded archive and version file as third.
    fs::create_directories(relabelled.game() / "downloads");
    for (const char* kept : {"cars.zip", "cars.ver"})
        fs::copy_file(first->game() / "downloads" / kept, relabelled.game() / "downloads" / kept);
    // The copy of the share claims version 9 for cars, which does not match the kept cars.ver.
    Json claimed = parse_json(read_file(file));
    for (Json& package : claimed["packages"])
        if (package["name"] == "cars") package["version"] = "9";
    const fs::path claimed_file = relabelled.root() / "claimed.zunopreset";
    write_file(claimed_file, claimed.dump(4));
    const Outcome relabel = relabelled.run({"preset", "import", claimed_file.string()});
    // The mismatch leaves cars out, with exit code 1, and nothing is installed for it.
    EXPECT_EQ(relabel.code, 1) << describe(relabel);
    EXPECT_FALSE(fs::exists(relabelled.packs() / "cars")) << describe(relabel);

    // Requests are cleared so the counts below cover only third's import.
    server.clear_requests();
    const Outcome from_download = third.run({"preset", "import", file.string()});
    EXPECT_EQ(from_download.code, 0) << describe(from_download);
    EXPECT_EQ(installed(third, {"cars"}), pinned_cars);
    // No request for cars.zip was made, so the installed cars came from the copied download.
    EXPECT_EQ(server.count("GET", "/files/cars.zip"), 0) << "cars came from the downloads folder";
    EXPECT_GT(file_requests(), 0) << "the other packages were downloaded";

    // The player's explicit choice installs the catalog's version instead.
    const Outcome chosen = second.run({"preset", "import", file.string(), "--yes", "--install-available"});
    // With --yes and --install-available, the second home installs the catalog's version 2 of
    // cars.
    EXPECT_EQ(chosen.code, 0) << describe(chosen);
    EXPECT_EQ(read_file(second.packs() / "cars.ver"), "2");
    // The archive's own cars/ folder is kept inside packs/cars, hence cars/cars/cars.txt.
    EXPECT_EQ(read_file(second.packs() / "cars" / "cars" / "cars.txt"), "cars 2");
}

TEST_F(SharedPresets, HostileSharesAreRefusedWithOneMessageAndChangeNothing) {
    const auto first = shared_home();
    ASSERT_EQ(first->run({"preset", "export", "race"}).code, 0);
    // Each case edits a copy of this valid export, so it differs from it in one place only.
    const Json good = parse_json(read_file(first->root() / "race.zunopreset"));
    const auto edited = [&](const std::function<void(Json&)>& edit) {
        Json document = good;
        edit(document);
        return document.dump(4);
    };
    // 40 nested arrays under "a" must be refused as "nested too deeply".
    std::string deep = "{\"format\": \"zuno-preset\", \"version\": 1, \"name\": \"x\", \"packages\": [], \"a\": ";
    deep += std::string(40, '[') + std::string(40, ']') + "}";
    // Each case holds a label, a file's content or a link, and a fragment the error message must
    // contain.
    const struct {
        const char* label;
        std::string text;  // a file's content, or a link
        std::string message;
    } cases[] = {
        {"oversized", edited([](Json& d) { d["pad"] = std::string(300 * 1024, 'x'); }), "larger than 256 KiB"},
        {"deep", deep, "nested too deeply"},
        {"traversal", edited([](Json& d) { d["packages"][0]["name"] = "../../config"; }), "not a plain file name"},
        {"file address", edited([](Json& d) { d["packages"][1]["repository"] = "file:///etc/passwd"; }),
         "must begin with http:// or https://"},
        {"format version", edited([](Json& d) { d["version"] = 7; }), "made by a newer launcher"},
        {"broken base64", "qoxa://preset/eyJmb3JtYXQiOi*", "not base64url"},
    };
    Home second(server);
    // A first command that may change things writes the built-in presets
    // and makes the folders.
    ASSERT_EQ(second.run({"refresh"}).code, 0);
    // The snapshots are taken after the refresh, so the comparisons at the end see only what the
    // imports changed.
    const auto config_before = tree(second.config_dir() / "recipes");
    const auto packs_before = tree(second.packs());
    // Every case must fail with exit code 2 and the common message prefix, without fetching any
    // archive.
    for (const auto& each : cases) {
        std::string target = each.text;
        // Content that is not a link is written to a file named after its label, and that file is
        // imported.
        if (!target.starts_with("qoxa://")) {
            target = (second.root() / (std::string(each.label) + ".zunopreset")).string();
            write_file(target, each.text);
        }
        server.clear_requests();
        const Outcome run = second.run({"preset", "import", target, "--yes"});
        // Exit code 2 marks a refused share, unlike the 1 of a share whose packages were left out.
        EXPECT_EQ(run.code, 2) << each.label << "\n" << describe(run);
        EXPECT_NE(run.err.find("This preset share cannot be used: "), std::string::npos) << each.label << run.err;
        EXPECT_NE(run.err.find(each.message), std::string::npos) << each.label << "\n" << run.err;
        // Refusal comes before any archive request.
        EXPECT_EQ(file_requests(), 0) << each.label << ": nothing is downloaded";
    }
    // No preset was added and nothing installed.
    EXPECT_EQ(tree(second.packs()), packs_before);
    // The recipes folder matches its state from before the imports, so no preset was added.
    EXPECT_EQ(tree(second.config_dir() / "recipes"), config_before);
}

}  // namespace
}  // namespace zuno
