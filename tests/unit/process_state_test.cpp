// One reset of all process-wide state, used by every fixture through
// TempHome, so a test never depends on what ran before it in this process.
#include "core/common.hpp"
#include "core/config.hpp"
#include "core/logging.hpp"
#include "events/events.hpp"
#include "packages/packages.hpp"
#include "presets/recipes.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

using test::TempHome;

int registrations = 0;

TEST(ProcessState, TempHomeStartsFromAFreshProcess) {
    {
        TempHome earlier;
        // Everything a previous test may leave behind.
        CONFIG.set("installed", true);
        CONFIG.set("portal-url", "http://127.0.0.1:9/");
        close_event.set();
        ASSERT_TRUE(repo.add_package("leftover"));
        repo.is_connected = false;
        event_catalog.is_connected = false;
        recipes.set("leftover", std::make_shared<Recipe>(std::vector<std::string>{}, "Leftover"));
        set_registration_hooks({[] { ++registrations; }, [] { ++registrations; }});
        print_log("left in the console buffer");
    }

    TempHome home;
    EXPECT_EQ(DATA_DIR(), home.data_dir());
    EXPECT_EQ(CONFIG_DIR(), home.config_dir());
    EXPECT_EQ(CONFIG.snapshot(), Config::defaults());
    EXPECT_FALSE(close_event.is_set());
    EXPECT_EQ(repo.package_info()->size(), 0u);
    EXPECT_EQ(repo.repo_info()->size(), 0u);
    EXPECT_TRUE(repo.is_connected);
    EXPECT_TRUE(event_catalog.get_event_names().empty());
    EXPECT_TRUE(event_catalog.is_connected);
    EXPECT_EQ(recipes.size(), 0u);
    EXPECT_EQ(test::take_log(), "");
    ASSERT_NE(log_file, nullptr);
    EXPECT_EQ(log_file->path.parent_path(), home.config_dir() / "logs");

    prepare_folders();
    EXPECT_EQ(registrations, 0);  // no hook of an earlier test runs
}

}  // namespace
}  // namespace zuno
