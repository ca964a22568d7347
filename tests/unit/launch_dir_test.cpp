/*
 * Checks which folder get_launch_dir picks: the platform package folder under the data folder's
 * packs, the data folder itself, or, for a standard install, the home's data folder whatever
 * data-dir says. Each check sets the install-type and data-dir settings in CONFIG first, lays out
 * files, then asks get_launch_dir.
 */
#include "integration/launch.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

TEST(LaunchDir, PrefersThePlatformPackageThenTheDataFolder) {
    struct Case {
        const char* name;
        bool in_package;
        bool in_root;
        bool expect_root;
    };
    // "neither" still expects the package folder: the data folder wins only when it holds the game
    // and the package does not.
    const Case cases[] = {
        {"package only", true, false, false},
        {"root only", false, true, true},
        {"both", true, true, false},
        {"neither", false, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own TempHome, so no file from an earlier case is left over.
        test::TempHome home;
        const fs::path data = home.root() / "game";
        CONFIG.set("install-type", "custom");
        CONFIG.set("data-dir", data.string());
        const fs::path package = data / "packs" / ("zuno_" + std::string(PLATFORM));
        if (c.in_package) test::write_file(package / get_zuno_command(), "game");
        if (c.in_root) test::write_file(data / get_zuno_command(), "game");
        // A folder named like the game is not the game.
        if (!c.in_root) fs::create_directories(data / get_zuno_command());

        EXPECT_EQ(get_launch_dir(), c.expect_root ? data : package) << c.name;
    }
}

TEST(LaunchDir, FollowsTheStandardDataFolder) {
    test::TempHome home;
    ASSERT_EQ(CONFIG.get_string("install-type"), "standard");
    CONFIG.set("data-dir", (home.root() / "elsewhere").string());  // ignored by a standard install
    test::write_file(home.data_dir() / get_zuno_command(), "game");
    EXPECT_EQ(get_launch_dir(), home.data_dir());
    // Once the package holds the game too, it wins over the data folder, as in a custom install.
    test::write_file(home.data_dir() / "packs" / ("zuno_" + std::string(PLATFORM)) / get_zuno_command(), "game");
    EXPECT_EQ(get_launch_dir(), home.data_dir() / "packs" / ("zuno_" + std::string(PLATFORM)));
}

}  // namespace
}  // namespace zuno
