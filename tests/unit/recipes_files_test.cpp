// Preset files, packlists and the presets built at start-up, compared
// byte for byte with the text the game and the launcher expect.
#include "presets/recipes.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/json_io.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

using test::has_line;
using test::read_file;
using test::take_log;
using test::write_file;

using Names = std::vector<std::string>;

// Fixture that gives each test its own temporary home, an emptied package repository and preset
// registry, and ready-made preset and packs folders.
class RecipeFiles : public ::testing::Test {
protected:
    // gtest constructs the member home before it calls SetUp, so recipe_dir and packs_dir already
    // point into the temporary home here.
    void SetUp() override {
        // The repository and registry are process-wide, so they are emptied first; otherwise
        // presets or packages from an earlier test would show up in keys() or in a cooked
        // packlist.
        repo.reset();
        recipes.clear();
        fs::create_directories(recipe_dir());
        fs::create_directories(packs_dir());
    }
    // Clearing again after the test drops the registry's shared pointers to this test's presets
    // before the next test starts.
    void TearDown() override { recipes.clear(); }

    // Preset files live under the config folder and packlists under the data folder, so the two
    // kinds of file never share a directory.
    fs::path recipe_dir() const { return home.config_dir() / "recipes"; }
    fs::path packs_dir() const { return home.data_dir() / "packs"; }

    // Owns the temporary config and data folders for as long as the fixture lives.
    test::TempHome home;
};

// A packlist starts with "default" when root is set, then lists each package quoted in stored
// order, then ends with "local" * when writable. The Nothing case shows that the file is still
// written, just empty.
TEST_F(RecipeFiles, PacklistLinesInOrderAndRewrittenWhole) {
    struct Case {
        const char* title;
        bool root;
        bool writable;
        Names packages;
        std::string expected;
    };
    const Case cases[] = {
        {"All",
         true,
         true,
         {"game_files", "zuno_assets"},
         "\"default\"\n\"game_files\"\n\"zuno_assets\"\n\"local\" *\n"},
        {"Nothing", false, false, {}, ""},
        {"Only local", false, true, {}, "\"local\" *\n"},
        // The stored order is the game's load order, sorted or not.
        {"Root first", true, false, {"b_pack", "a_pack"}, "\"default\"\n\"b_pack\"\n\"a_pack\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The slug comes from the title, so "Only local" cooks into only_local.txt. The last two
        // arguments are writable and root, as the saved JSON in PresetFileFormat shows.
        Recipe recipe(c.packages, c.title, "", "", false, true, c.writable, c.root);
        const fs::path packlist = packs_dir() / (recipe.slug + ".txt");
        // Three stale lines are put in the file first, so the exact match below proves that cook
        // truncates and rewrites the file rather than appending or merging.
        write_file(packlist, "\"stale_pack_from_an_earlier_cooking\"\n\"another\"\n\"and another\"\n");
        // Removing packs/local lets the directory check below show whether cook itself created it,
        // which happens only for writable presets.
        fs::remove_all(packs_dir() / "local");

        recipe.cook();

        EXPECT_EQ(read_file(packlist), c.expected);
        // take_log hands over the buffered log, so each loop pass sees only its own lines.
        EXPECT_TRUE(has_line(take_log(), "Exporting packlist: " + recipe.slug + ".txt"));
        EXPECT_EQ(fs::is_directory(packs_dir() / "local"), c.writable);
    }
}

// With the sixth constructor argument false, cook does nothing at all: no update.txt, no local
// folder, and not even the Exporting log line.
TEST_F(RecipeFiles, OnlyLocalPresetsAreCooked) {
    Recipe recipe({"zuno_assets"}, "Update", "", "", true, false);
    recipe.cook();
    EXPECT_FALSE(fs::exists(packs_dir() / "update.txt"));
    EXPECT_FALSE(fs::exists(packs_dir() / "local"));
    EXPECT_FALSE(has_line(take_log(), "Exporting packlist"));
}

// With the packs folder deleted the write fails; cook still logs the attempt first, then an error
// line with an indented detail line, and does not throw.
TEST_F(RecipeFiles, PacklistThatCannotBeWrittenIsLogged) {
    fs::remove_all(packs_dir());
    Recipe recipe({"zuno_assets"}, "Mine", "", "", false, true, false);
    recipe.cook();
    const std::string log = take_log();
    EXPECT_TRUE(has_line(log, "Exporting packlist: mine.txt"));
    EXPECT_TRUE(has_line(log, "Could not export packlist mine.txt.\n  ")) << log;
}

TEST_F(RecipeFiles, PresetFileFormat) {
    struct Case {
        Recipe recipe;
        const char* file;
        std::string expected;
    };
    // The file name is the slug, so the title is lower-cased and its blank becomes an underscore,
    // while é stays unescaped: "Café Cup" saves as café_cup.json.
    const Case cases[] = {
        {Recipe({"zuno_assets", "game_files"}, "Caf\u00e9 Cup", "Says \"go\"", "", false, true, true, false),
         "caf\u00e9_cup.json",
         "{\n"
         "    \"title\": \"Caf\\u00e9 Cup\",\n"
         "    \"description\": \"Says \\\"go\\\"\",\n"
         "    \"packages\": [\n"
         "        \"zuno_assets\",\n"
         "        \"game_files\"\n"
         "    ],\n"
         "    \"writable\": true,\n"
         "    \"root\": false\n"
         "}"},
        {Recipe({}, "Bare", "", "", false, false, false, true), "bare.json",
         "{\n"
         "    \"title\": \"Bare\",\n"
         "    \"description\": \"\",\n"
         "    \"packages\": [],\n"
         "    \"writable\": false,\n"
         "    \"root\": true\n"
         "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // save is called here on a const Recipe, so it needs only read access to the preset.
        c.recipe.save();
        EXPECT_EQ(read_file(recipe_dir() / c.file), c.expected);
        EXPECT_TRUE(has_line(take_log(), std::string("Saving recipe: ") + c.file));
    }
}

// Deleting the preset folder makes save fail; the error still names lost.json, derived from the
// title, and nothing throws.
TEST_F(RecipeFiles, SaveFailureIsLogged) {
    fs::remove_all(recipe_dir());
    Recipe({}, "Lost").save();
    EXPECT_TRUE(has_line(take_log(), "Could not save recipe file lost.json.\n  "));
}

// load resets every field it reads. A member that is missing or of the wrong type takes its
// default instead of keeping the constructed value, and a mixed list such as ["a", 3, "b", {}]
// keeps only its strings, a then b.
TEST_F(RecipeFiles, LoadTakesMembersWithDefaults) {
    struct Case {
        const char* name;
        std::string file;
        std::string title;
        std::string description;
        Names packages;
        bool writable;
        bool root;
    };
    const Case cases[] = {
        {"every member",
         R"({"title": "Cup \u00e9", "description": "D", "packages": ["b", "a"], "writable": true, "root": true})",
         "Cup \u00e9",
         "D",
         {"b", "a"},
         true,
         true},
        // Missing members: the slug as title, and false flags although a new
        // preset is writable.
        {"empty object", "{}", "probe", "", {}, false, false},
        {"some members", R"({"description": "Only this", "root": true})", "probe", "Only this", {}, false, true},
        // Taken over unchanged: neither filtered against the catalog nor sorted.
        {"unknown names",
         R"({"packages": ["zzz", "local", "zuno_linux", "default"]})",
         "probe",
         "",
         {"zzz", "local", "zuno_linux", "default"},
         false,
         false},
        {"members of the wrong type",
         R"({"title": 5, "description": null, "packages": ["a", 3, "b", {}], "writable": "yes", "root": 1})",
         "probe",
         "",
         {"a", "b"},
         false,
         false},
        {"packages not a list", R"({"title": "T", "packages": "a", "writable": true})", "T", "", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(recipe_dir() / "probe.json", c.file);
        // Every field starts away from its default (title Probe, one package, both flags true), so
        // each case can tell a loaded default from a field load never touched.
        Recipe recipe({"old"}, "Probe", "old description", "", false, true, true, true);
        recipe.load();
        EXPECT_EQ(recipe.title, c.title);
        EXPECT_EQ(recipe.description, c.description);
        EXPECT_EQ(recipe.packages, c.packages);
        EXPECT_EQ(recipe.writable, c.writable);
        EXPECT_EQ(recipe.root, c.root);
        // load never changes the slug, even when the file supplies a different title such as T.
        EXPECT_EQ(recipe.slug, "probe");
        const std::string log = take_log();
        EXPECT_TRUE(has_line(log, "Loading recipe: probe.json"));
        EXPECT_FALSE(has_line(log, "Could not load recipe file"));
    }
}

// When the file is absent, is not valid JSON, or holds a list or a string instead of an object,
// load changes no field and logs the error with an indented detail.
TEST_F(RecipeFiles, UnloadableFileLeavesEveryField) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"damaged", R"({"title": "Half)"},
        {"a JSON list", R"([{"title": "In a list"}])"},
        {"a JSON text", R"("title")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // probe.json is deleted first because an earlier pass leaves one behind, and the missing
        // case would otherwise read it.
        fs::remove(recipe_dir() / "probe.json");
        if (c.file) write_file(recipe_dir() / "probe.json", c.file);
        Recipe recipe({"old"}, "Probe", "old description", "", false, true, true, true);
        recipe.load();
        EXPECT_EQ(recipe.title, "Probe");
        EXPECT_EQ(recipe.description, "old description");
        EXPECT_EQ(recipe.packages, Names{"old"});
        EXPECT_TRUE(recipe.writable);
        EXPECT_TRUE(recipe.root);
        EXPECT_TRUE(has_line(take_log(), "Could not load recipe file probe.json.\n  "));
    }
}

// remove deletes the preset file before the packlist and logs each attempt. A file that is missing
// gets its own error line but does not stop the other removal.
TEST_F(RecipeFiles, RemoveDeletesFileAndPacklistWhateverIsMissing) {
    struct Case {
        const char* name;
        bool saved;
        bool cooked;
    };
    const Case cases[] = {
        {"saved and cooked", true, true},
        {"never cooked", true, false},
        {"never saved", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recipe recipe({"zuno_assets"}, "Gone", "", "", false, true);
        if (c.saved) recipe.save();
        if (c.cooked) recipe.cook();
        // Drains the save and cook lines so that only remove's output is checked below.
        take_log();

        recipe.remove();

        EXPECT_FALSE(fs::exists(recipe_dir() / "gone.json"));
        EXPECT_FALSE(fs::exists(packs_dir() / "gone.txt"));
        const std::string log = take_log();
        ASSERT_TRUE(has_line(log, "Removing packlist: gone.txt"));
        // Comparing the find positions checks the order of the two lines: the preset file is
        // handled before the packlist.
        EXPECT_LT(log.find("Removing recipe: gone.json"), log.find("Removing packlist: gone.txt"));
        EXPECT_EQ(has_line(log, "Could not remove recipe file gone.json.\n  "), !c.saved);
        EXPECT_EQ(has_line(log, "Could not remove packlist gone.txt.\n  "), !c.cooked);
    }
}

// Expected fields of one built-in preset; writable is checked separately because every built-in is
// expected to be writable.
struct BuiltIn {
    std::string slug;
    std::string title;
    std::string description;
    Names packages;
    bool install;
    bool local;
    bool root;
};

// The built-in presets in the order prepare_recipes registers them, kept in a function-local
// static so the table is built only once.
const std::vector<BuiltIn>& built_ins() {
    static const std::vector<BuiltIn> table = {
        {"original",
         "Original",
         "Includes the original soundtrack.",
         {"game_files", "zuno_assets", "zuno_dcpack", "soundtrack"},
         true,
         false,
         false},
        {"online",
         "Online",
         "Includes community soundtrack and additional content for playing online.",
         {"game_files", "zuno_assets", "zuno_dcpack", "io_tracks", "io_cars", "io_music", "io_skins", "io_soundtrack"},
         true,
         false,
         false},
        {"basic",
         "Basic",
         "Does not include the soundtrack.",
         {"game_files", "zuno_assets", "zuno_dcpack"},
         true,
         false,
         false},
        {"custom", "Custom", "Choose your own packs...", {"zuno_assets"}, true, false, true},
        {"update", "Update", "", {"zuno_assets", "zuno_dcpack"}, false, false, false},
    };
    return table;
}

// With an empty preset folder, prepare_recipes registers the five built-ins, then default last,
// and writes a file for each built-in.
TEST_F(RecipeFiles, FirstStartMakesTheBuiltInPresets) {
    prepare_recipes();

    EXPECT_EQ(recipes.keys(), (Names{"original", "online", "basic", "custom", "update", "default"}));
    for (const BuiltIn& b : built_ins()) {
        SCOPED_TRACE(b.slug);
        const auto recipe = recipes.at(b.slug);
        EXPECT_EQ(recipe->slug, b.slug);
        EXPECT_EQ(recipe->title, b.title);
        EXPECT_EQ(recipe->description, b.description);
        EXPECT_EQ(recipe->packages, b.packages);
        EXPECT_EQ(recipe->install, b.install);
        EXPECT_EQ(recipe->local, b.local);
        EXPECT_TRUE(recipe->writable);
        EXPECT_EQ(recipe->root, b.root);
        // The file on disk must equal dump_json of to_json, so the saved bytes and the in-memory
        // preset agree.
        EXPECT_EQ(read_file(recipe_dir() / (b.slug + ".json")), dump_json(recipe->to_json()));
    }
    EXPECT_EQ(read_file(recipe_dir() / "custom.json"),
              "{\n"
              "    \"title\": \"Custom\",\n"
              "    \"description\": \"Choose your own packs...\",\n"
              "    \"packages\": [\n"
              "        \"zuno_assets\"\n"
              "    ],\n"
              "    \"writable\": true,\n"
              "    \"root\": true\n"
              "}");

    // default has no file yet: it stays empty, writable and without root,
    // and is not saved here.
    const auto fallback = recipes.at("default");
    // default gets a capitalised title unlike its slug. With no file to load, its constructed
    // values stay and the failed load is only logged.
    EXPECT_EQ(fallback->title, "Default");
    EXPECT_TRUE(fallback->packages.empty());
    EXPECT_TRUE(fallback->local);
    EXPECT_FALSE(fallback->install);
    EXPECT_TRUE(fallback->writable);
    EXPECT_FALSE(fallback->root);
    EXPECT_FALSE(fs::exists(recipe_dir() / "default.json"));
    EXPECT_TRUE(has_line(take_log(), "Could not load recipe file default.json.\n  "));
}

// The order is built-ins, then default, then user presets sorted by name. A file counts only when
// it ends in .json and its stem is already a slug, so My Preset.json, Caps.json, a.b.json and
// .hidden.json are skipped.
TEST_F(RecipeFiles, LaterStartLoadsDefaultAndUserPresets) {
    const std::string default_text = R"({"packages": ["zuno_assets", "soundtrack"], "writable": false, "root": true})";
    write_file(recipe_dir() / "default.json", default_text);
    write_file(recipe_dir() / "original.json", R"({"title": "Hand edited", "packages": []})");
    write_file(recipe_dir() / "online.json", R"({"title": "Not a second online"})");
    write_file(recipe_dir() / "my_preset.json", R"({"packages": ["soundtrack"], "writable": true})");
    write_file(recipe_dir() / "event_cup.json", R"({"title": "Event Cup!", "root": true})");
    write_file(recipe_dir() / "zeta.json", R"(["a list"])");
    write_file(recipe_dir() / "caf\u00e9.json", R"({"title": "Caf\u00e9"})");
    // Not slugs, or not preset files: ignored.
    for (const char* name : {"My Preset.json", "Caps.json", "a.b.json", ".hidden.json", "notes.txt", "x.json.bak"})
        write_file(recipe_dir() / name, R"({"title": "ignored"})");

    prepare_recipes();

    EXPECT_EQ(recipes.keys(), (Names{"original", "online", "basic", "custom", "update", "default", "caf\u00e9",
                                     "event_cup", "my_preset", "zeta"}));

    // Built-in files are rewritten; hand edits do not last.
    EXPECT_EQ(recipes.at("original")->title, "Original");
    // Built-in files are written over at each start, so online.json with a foreign title yields no
    // second entry.
    EXPECT_EQ(read_file(recipe_dir() / "original.json"), dump_json(recipes.at("original")->to_json()));
    EXPECT_EQ(recipes.at("online")->title, "Online");

    // default takes its flags from its file (and, with no title there, its
    // slug as title); its file is not rewritten.
    const auto fallback = recipes.at("default");
    // With no title member, load gives default its slug as title, not the "Default" it keeps on a
    // first start.
    EXPECT_EQ(fallback->title, "default");
    EXPECT_EQ(fallback->packages, (Names{"zuno_assets", "soundtrack"}));
    EXPECT_FALSE(fallback->writable);
    EXPECT_TRUE(fallback->root);
    EXPECT_TRUE(fallback->local);
    // The file keeps its exact text: default is loaded at start-up but not saved.
    EXPECT_EQ(read_file(recipe_dir() / "default.json"), default_text);

    struct User {
        const char* slug;
        const char* title;
        Names packages;
        bool writable;
        bool root;
    };
    // zeta holds a JSON list, so its load fails and it keeps what construction gave it: its slug
    // as title, writable true and root false.
    const User users[] = {
        {"my_preset", "my_preset", {"soundtrack"}, true, false},
        {"event_cup", "Event Cup!", {}, false, true},
        {"caf\u00e9", "Caf\u00e9", {}, false, false},
        // Could not be loaded: keeps the values it was made with.
        {"zeta", "zeta", {}, true, false},
    };
    for (const User& u : users) {
        SCOPED_TRACE(u.slug);
        const auto recipe = recipes.at(u.slug);
        EXPECT_EQ(recipe->slug, u.slug);
        EXPECT_EQ(recipe->title, u.title);
        EXPECT_EQ(recipe->packages, u.packages);
        EXPECT_EQ(recipe->writable, u.writable);
        EXPECT_EQ(recipe->root, u.root);
        // Every preset found in the folder comes out local and not install, whatever its file
        // says.
        EXPECT_TRUE(recipe->local);
        EXPECT_FALSE(recipe->install);
    }
    EXPECT_TRUE(has_line(take_log(), "Could not load recipe file zeta.json.\n  "));
}

// set on an existing key swaps the value but keeps its place, while a new key goes to the end. get
// returns nullptr for an unknown key, where at throws std::out_of_range.
TEST_F(RecipeFiles, ReplacingAPresetKeepsItsPlace) {
    prepare_recipes();
    auto replacement = std::make_shared<Recipe>(Names{"zuno_assets"}, "Default", "", "", false, true);
    recipes.set("default", replacement);
    recipes.set("new_one", std::make_shared<Recipe>(Names{}, "New one"));
    recipes.set("online", std::make_shared<Recipe>(Names{}, "Online"));

    EXPECT_EQ(recipes.keys(), (Names{"original", "online", "basic", "custom", "update", "default", "new_one"}));
    EXPECT_EQ(recipes.get("default"), replacement);
    EXPECT_TRUE(recipes.at("online")->packages.empty());
    EXPECT_EQ(recipes.get("missing"), nullptr);
    EXPECT_THROW(recipes.at("missing"), std::out_of_range);
}

}  // namespace
}  // namespace zuno
