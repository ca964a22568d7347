// The presets the launcher offers and the player's edits of them, on real
// preset files in a temporary home.
#include "model/preset_book.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuno {
namespace {

using Names = std::vector<std::string>;

class PresetBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo.reset();
        recipes.clear();
        fs::create_directories(home.config_dir() / "recipes");
        prepare_recipes();
        for (const char* name : {"soundtrack", "gone_pack"})
            repo.add_package(name, Json::object(), "http://127.0.0.1:9/" + std::string(name) + ".zip");
    }
    void TearDown() override { recipes.clear(); }

    test::TempHome home;
};

TEST_F(PresetBookTest, ANewPresetIsSavedChosenAndListedAndGoesBackToDefaultWhenDeleted) {
    PresetBook book;
    EXPECT_EQ(book.launchable(), Names{"default"});
    EXPECT_EQ(book.packs_preset(false), "custom");
    EXPECT_EQ(book.packs_preset(true), "default");

    ASSERT_TRUE(book.add("basic", "My Cup!"));
    EXPECT_EQ(book.launchable(), (Names{"default", "my_cup"}));
    EXPECT_EQ(book.launch_preset(), "my_cup");
    const auto made = book.get("my_cup");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->packages, book.get("basic")->packages);
    EXPECT_TRUE(made->local);
    EXPECT_TRUE(fs::exists(made->recipe_path()));
    EXPECT_EQ(book.packs_recipe(true), made);
    ASSERT_EQ(book.enabled(true).size(), 2u);
    EXPECT_EQ(book.enabled(true)[1].slug, "my_cup");

    // Taken, empty or only punctuation: nothing is made.
    for (const char* name : {"my cup", "", "!!"}) EXPECT_FALSE(book.add("basic", name)) << name;
    // Only the player's own presets go, never "default" or a built-in one.
    for (const char* slug : {"default", "basic", "nothing-here"}) EXPECT_FALSE(book.remove(slug)) << slug;

    ASSERT_TRUE(book.remove("my_cup"));
    EXPECT_FALSE(fs::exists(made->recipe_path()));
    EXPECT_EQ(book.launchable(), Names{"default"});
    EXPECT_EQ(book.launch_preset(), "default");
    EXPECT_EQ(CONFIG.get_string("default-recipe"), "default");
}

TEST_F(PresetBookTest, ChoicesAreKeptInTheConfigurationAndUnknownOnesFallBack) {
    PresetBook book;
    book.select("basic");  // not launchable
    EXPECT_EQ(book.launch_preset(), "default");
    book.set_install_preset("online");
    EXPECT_EQ(CONFIG.get_string("install-recipe"), "online");
    EXPECT_EQ(book.install_preset(), "online");
    const auto offered = book.install_presets();
    ASSERT_FALSE(offered.empty());
    EXPECT_TRUE(std::find(offered.begin(), offered.end(), std::pair<std::string, std::string>{"basic", "Basic"}) !=
                offered.end());
    // A preset made elsewhere (an event's) is not listed until a reload.
    recipes.set("grand-prix", std::make_shared<Recipe>(Names{}, "Grand Prix", "", "grand-prix", false, true));
    EXPECT_TRUE(book.stale());
    book.reload();
    EXPECT_FALSE(book.stale());
    book.select("grand-prix");
    EXPECT_EQ(book.launch_preset(), "grand-prix");
}

TEST_F(PresetBookTest, TickingAndUntickingSavesOnlyWhatChanged) {
    PresetBook book;
    ASSERT_TRUE(book.add("", "Mine"));  // no base: it starts empty
    const struct {
        const char* name;
        bool on;
        bool in_catalog;
        bool changed;
        Names after;
    } steps[] = {
        {"soundtrack", true, true, true, {"soundtrack"}},
        {"soundtrack", true, true, false, {"soundtrack"}},
        // In the catalog's order, not the ticks'.
        {"gone_pack", true, true, true, {"soundtrack", "gone_pack"}},
        // The catalog lost it: it can still be taken out.
        {"gone_pack", false, false, true, {"soundtrack"}},
        {"soundtrack", false, true, true, {}},
        {"soundtrack", false, true, false, {}},
        // Not in the catalog: the preset refuses it, and the view's tick is
        // undone by the change it hears.
        {"never_listed", true, false, true, {}},
    };
    for (const auto& step : steps) {
        const auto mine = book.get("mine");
        ASSERT_TRUE(mine);
        EXPECT_EQ(book.toggle(*mine, step.name, step.on, step.in_catalog), step.changed) << step.name;
        EXPECT_EQ(mine->packages, step.after) << step.name;
        // What the preset holds is what its file says.
        prepare_recipes();
        ASSERT_TRUE(book.get("mine"));
        EXPECT_EQ(book.get("mine")->packages, step.after) << step.name;
    }
}

}  // namespace
}  // namespace zuno
