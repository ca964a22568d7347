// Desktop registration against real files and stand-in desktop tools on the
// PATH.
#include "integration/links.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <optional>

namespace zuno {
namespace {

using test::read_file;
using test::take_log;
using test::write_file;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class Registration : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path user_home = home.root() / "user";
    fs::path tools = home.root() / "tools";
    ScopedEnv env_home{"HOME", user_home.string()};
    ScopedEnv env_data{"XDG_DATA_HOME", ""};
    ScopedEnv env_path{"PATH", tools.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};

    fs::path applications() const { return user_home / ".local" / "share" / "applications"; }

    // A stand-in program that writes its arguments, one a line, to <name>.args.
    fs::path stand_in(const std::string& name) {
        const fs::path record = home.root() / (name + ".args");
        write_file(tools / name,
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
        fs::permissions(tools / name, fs::perms::owner_all);
        return record;
    }

    std::string app() const { return get_app_path().string(); }
    std::string exec() const { return quote_app_command(get_app_command()); }
};

TEST_F(Registration, LinuxWritesSchemeEntryAndRunsXdgMime) {
    const fs::path record = stand_in("xdg-mime");
    // An earlier entry is replaced, not appended to.
    write_file(applications() / "qoxa-scheme.desktop", "[Desktop Entry]\nName=Old\n");

    register_uri_for("linux");

    // clang-format off
    EXPECT_EQ(read_file(applications() / "qoxa-scheme.desktop"),
              "[Desktop Entry]\n"
              "Name=ZUNO Launcher\n"
              "Type=Application\n"
              "Categories=Game;\n"
              "Path=" + app() + "\n"
              "Exec=" + exec() + " %u\n"
              "Icon=" + app() + "/icons/icon.png\n"
              "Terminal=false\n"
              "StartupNotify=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/qoxa;\n");
    // clang-format on
    EXPECT_EQ(read_file(record), "default\nqoxa-scheme.desktop\nx-scheme-handler/qoxa\n");
    EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
    const std::string log = take_log();
    EXPECT_NE(log.find("Registering URI...\nRegistering URI for '" + app() + "'.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
}

TEST_F(Registration, XdgDataHomeWhenSet) {
    stand_in("xdg-mime");
    ScopedEnv data("XDG_DATA_HOME", (home.root() / "xdg").string());
    register_uri_for("linux");
    EXPECT_TRUE(fs::is_regular_file(home.root() / "xdg" / "applications" / "qoxa-scheme.desktop"));
    EXPECT_FALSE(fs::exists(applications()));
}

TEST_F(Registration, XdgMimeMissingStillRegisters) {
    // No stand-in and an empty PATH: the shell cannot find xdg-mime, whose
    // answer is not looked at.
    ScopedEnv path("PATH", tools.string());
    register_uri_for("linux");
    EXPECT_TRUE(fs::is_regular_file(applications() / "qoxa-scheme.desktop"));
    EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
}

TEST_F(Registration, FailureLeavesFlagFalse) {
    const fs::path record = stand_in("xdg-mime");
    struct Case {
        const char* platform;
        bool block_folder;
    } cases[] = {
        {"linux", true},   // the applications folder cannot be made
        {"win64", false},  // no registry on this system
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        if (c.block_folder) write_file(user_home / ".local" / "share", "a file where a folder belongs");
        CONFIG.set("uri-registered", false);
        register_uri_for(c.platform);
        EXPECT_FALSE(CONFIG.get_bool("uri-registered"));
        const std::string log = take_log();
        EXPECT_EQ(log.rfind("Registering URI...\n", 0), 0u) << log;
        EXPECT_NE(log.find("Could not create shortcut file.\n  "), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(record));
    }
}

TEST_F(Registration, MacWritesNothingAndSetsFlag) {
    const fs::path record = stand_in("xdg-mime");
    register_uri_for("macos");
    EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
    EXPECT_FALSE(fs::exists(user_home));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(Registration, ShortcutEntryInExistingFolder) {
    fs::create_directories(applications());
    write_file(applications() / "ZUNO Launcher.desktop", "stale");
    create_shortcut_for("linux");
    // clang-format off
    EXPECT_EQ(read_file(applications() / "ZUNO Launcher.desktop"),
              "[Desktop Entry]\n"
              "Comment=Launcher and package manager for ZUNO\n"
              "Terminal=false\n"
              "Name=ZUNO Launcher\n"
              "Type=Application\n"
              "Categories=Game;\n"
              "Path=" + app() + "\n"
              "Exec=" + exec() + "\n"
              "Icon=" + app() + "/icons/icon.png\n");
    // clang-format on
    const std::string log = take_log();
    EXPECT_NE(log.find("Creating shortcut...\nCreating shortcut file for '" + app() + "'.\n"), std::string::npos)
        << log;
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(applications()), fs::directory_iterator()), 1);
}

TEST_F(Registration, ShortcutDoesNotCreateFolder) {
    create_shortcut_for("linux");
    EXPECT_FALSE(fs::exists(applications()));
    EXPECT_NE(take_log().find("Could not create shortcut file.\n  "), std::string::npos);
}

TEST_F(Registration, WindowsShortcutRunsHelperWithSeparateArguments) {
    const fs::path record = stand_in("helper.exe");
    create_shortcut_for("win64");
    const auto [command, argument] = get_app_command();
    EXPECT_EQ(read_file(record), "-path\n" + app() + "\n-command\n" + command + "\n-args\n" + argument + "\n-icon\n" +
                                     app() + "\\icons\\icon.ico\n-shortcut\n");
    EXPECT_EQ(take_log().find("Could not"), std::string::npos);
}

TEST_F(Registration, WindowsShortcutToolMissingIsLogged) {
    ScopedEnv path("PATH", tools.string());
    create_shortcut_for("win64");
    EXPECT_NE(take_log().find("Could not create shortcut file.\n  "), std::string::npos);
}

}  // namespace
}  // namespace zuno
