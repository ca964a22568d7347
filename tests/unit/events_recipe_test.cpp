// The preset made for an event from the default preset and the event's
// packages.
#include "events/events.hpp"

#include "core/common.hpp"
#include "core/json_io.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

using test::read_file;
using test::write_file;

using Names = std::vector<std::string>;

// The platform package is "zuno_" plus PLATFORM, so the test holds on every build platform.
const std::string PLATFORM_PACKAGE = "zuno_" + std::string(PLATFORM);

class RecipeFromEvent : public ::testing::Test {
protected:
    void SetUp() override {
        // repo, event_catalog and recipes are globals shared between tests, so each test starts by
        // resetting them.
        repo.reset();
        event_catalog.reset();
        fs::create_directories(home.config_dir() / "recipes");
        // A catalog without network: the pseudo packages and a few others.
        repo.add_package("default", Json::object(), "", "", true);
        for (const char* name : {"game_files", "zuno_assets", "soundtrack", "io_cars"})
            repo.add_package(name, Json::object(), "http://127.0.0.1:9/" + std::string(name) + ".zip");
        repo.add_package(PLATFORM_PACKAGE, Json::object(), "http://127.0.0.1:9/game.zip");
        repo.add_package("local", Json::object(), "", "", true);
        // Written before prepare_recipes so that it loads as a preset saved earlier, used by the
        // last test.
        write_file(home.config_dir() / "recipes" / "old_cup.json", R"({"title": "Old Cup", "packages": ["io_cars"]})");
        prepare_recipes();

        // prepare_recipes must already have made "default". Its fields are set so the tests can
        // tell what a new preset copies (root) from what it derives from the event (writable).
        fallback = recipes.at("default");
        fallback->packages = {"zuno_assets"};
        fallback->writable = true;
        fallback->root = true;
    }
    // The globals are cleared so that no preset or event outlives its test.
    void TearDown() override {
        recipes.clear();
        repo.reset();
        event_catalog.reset();
    }

    void add_event(const std::string& key, Names packages) {
        EventRecord record;
        record.title = key;
        record.packages = std::move(packages);
        // The catalog's map is copied, extended and set back whole, since events are replaced
        // through set_events rather than edited in place.
        EventMap events = *event_catalog.events();
        events.append(key, record);
        event_catalog.set_events(std::move(events));
    }

    test::TempHome home;
    std::shared_ptr<Recipe> fallback;
};

TEST_F(RecipeFromEvent, EmptyOrUnknownKeyGivesDefault) {
    add_event("Known", {"soundtrack"});
    // Both the empty key and an unknown key return the very default object (pointer equality).
    EXPECT_EQ(event_catalog.recipe_from_event(""), fallback);
    EXPECT_EQ(event_catalog.recipe_from_event("Unknown"), fallback);
    // An unknown key creates no preset.
    EXPECT_FALSE(recipes.contains("unknown"));
}

TEST_F(RecipeFromEvent, NewPresetFromDefaultAndTheEventsPackages) {
    // The unknown "ghost" and the platform package are dropped. The rest, with default's
    // zuno_assets, come out in the order the fixture added them to the repository rather than the
    // event's order.
    add_event("Big Cup!", {"soundtrack", "ghost", PLATFORM_PACKAGE, "game_files", "zuno_assets"});
    const Names keys_before = recipes.keys();

    const auto recipe = event_catalog.recipe_from_event("Big Cup!");

    // "Big Cup!" is lowered, its space becomes an underscore and the "!" is dropped.
    EXPECT_EQ(recipe->slug, "big_cup");
    EXPECT_EQ(recipe->title, "Big Cup!");
    EXPECT_EQ(recipe->description, "");
    EXPECT_TRUE(recipe->local);
    EXPECT_FALSE(recipe->install);
    EXPECT_FALSE(recipe->writable);  // the event does not ask for local
    EXPECT_TRUE(recipe->root);       // copied from default
    EXPECT_EQ(recipe->packages, (Names{"game_files", "zuno_assets", "soundtrack"}));
    EXPECT_EQ(fallback->packages, Names{"zuno_assets"});  // default's list is copied, not shared

    Names keys = keys_before;
    keys.push_back("big_cup");
    // The new preset is appended after the existing keys.
    EXPECT_EQ(recipes.keys(), keys);
    EXPECT_EQ(recipes.get("big_cup"), recipe);
    // It is also saved to recipes/<slug>.json with exactly its own JSON.
    EXPECT_EQ(read_file(home.config_dir() / "recipes" / "big_cup.json"), dump_json(recipe->to_json()));
}

TEST_F(RecipeFromEvent, LocalAndDefaultSetTheFlags) {
    fallback->root = false;
    // The pseudo packages only set flags: "local" makes the preset writable and "default" makes it
    // root even though default's root is now false. Neither is listed among the packages.
    add_event("Plain", {"local", "default"});

    const auto recipe = event_catalog.recipe_from_event("Plain");

    EXPECT_TRUE(recipe->writable);
    EXPECT_TRUE(recipe->root);
    EXPECT_EQ(recipe->packages, Names{"zuno_assets"});
}

TEST_F(RecipeFromEvent, ExistingPresetIsKeptWhateverTheEventNowNeeds) {
    add_event("Cup", {"soundtrack"});
    const auto first = event_catalog.recipe_from_event("Cup");
    EventMap changed = *event_catalog.events();
    changed.find("Cup")->packages = {"io_cars", "local"};
    event_catalog.set_events(std::move(changed));

    // Once a preset exists for the key, it is returned as it is, and the event's new packages and
    // "local" are ignored.
    const auto again = event_catalog.recipe_from_event("Cup");
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->packages, (Names{"zuno_assets", "soundtrack"}));
    EXPECT_FALSE(again->writable);

    // A preset saved in an earlier run and loaded at start-up.
    add_event("Old Cup", {"soundtrack", "game_files"});
    // "Old Cup" maps to the slug old_cup, so the preset loaded from disk wins over the event's
    // packages.
    const auto old = event_catalog.recipe_from_event("Old Cup");
    EXPECT_EQ(old, recipes.get("old_cup"));
    EXPECT_EQ(old->packages, Names{"io_cars"});
}

}  // namespace
}  // namespace zuno
