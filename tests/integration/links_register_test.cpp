// Desktop registration against real files and stand-in desktop tools on the
// PATH.
#include "integration/links.hpp"

#include "core/common.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "integration/xdg_handlers.hpp"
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
    // The pointer that getenv returns may not survive a later setenv, so the old value is copied
    // into old_ before it is overwritten; old_ stays empty when the variable was not set at all,
    // which tells the destructor to unset rather than restore.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the exact earlier state: a variable that was absent before is removed again, not
    // left set to an empty string. Members are destroyed in reverse order, so a ScopedEnv declared
    // inside a test body undoes its change first and the fixture's own ScopedEnv for the same name
    // then restores the value from before the test.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// The members are initialised in the order written, so home exists before user_home and tools are
// derived from its root, and HOME and PATH are set only after those paths are known. user_home is
// not created here, and XDG_DATA_HOME is set to an empty string; the first test writes under
// ~/.local/share all the same, so the code under test treats an empty XDG_DATA_HOME like an unset
// one.
class Registration : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path user_home = home.root() / "user";
    fs::path tools = home.root() / "tools";
    ScopedEnv env_home{"HOME", user_home.string()};
    ScopedEnv env_data{"XDG_DATA_HOME", ""};
    // tools comes first on PATH so a script written there is found before any real program of the
    // same name; when PATH is unset, /usr/bin:/bin is appended instead.
    ScopedEnv env_path{"PATH", tools.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};

    // The folder the desktop entries go to when XDG_DATA_HOME is empty:
    // HOME/.local/share/applications.
    fs::path applications() const { return user_home / ".local" / "share" / "applications"; }

    // A stand-in program that writes its arguments, one a line, to <name>.args.
    fs::path stand_in(const std::string& name) {
        // The record sits in the temporary root, outside user_home, so a test that expects
        // user_home never to be made is not spoiled by it.
        const fs::path record = home.root() / (name + ".args");
        // The redirection after done writes the loop's whole output at once, so the record exists
        // only if the program ran, and a run with no arguments leaves it empty; arguments default
        // and x give "default\nx\n".
        write_file(tools / name,
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
        // owner_all includes the execute bit; without it the shell would not run the script found
        // on PATH.
        fs::permissions(tools / name, fs::perms::owner_all);
        return record;
    }

    // app() and exec() build the expected text with the same helpers the registration uses, so the
    // tests check the entry's layout and fields rather than how a path or command is quoted.
    std::string app() const { return get_app_path().string(); }
    std::string exec() const { return desktop_exec(desktop_command(get_app_command())); }
};

// xdg-mime must be called with the three arguments default, the entry's file name and the scheme's
// MIME type, each recorded on its own line.
TEST_F(Registration, LinuxWritesSchemeEntryAndRunsXdgMime) {
    const fs::path record = stand_in("xdg-mime");
    // An earlier entry is replaced, not appended to.
    write_file(applications() / "qoxa-scheme.desktop", "[Desktop Entry]\nName=Old\n");

    // The platform is passed by name, so the Linux path runs here whatever system the test is
    // built on.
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
    // The flag is kept in CONFIG, and a later start reads it to decide whether registration is
    // still needed.
    EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
    const std::string log = take_log();
    // The general line must come directly before the line naming the application path, with
    // nothing logged between them.
    EXPECT_NE(log.find("Registering URI...\nRegistering URI for '" + app() + "'.\n"), std::string::npos) << log;
    // xdg-mime ran and the entry was written, so no step may report a failure.
    EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
}

// The test's own ScopedEnv overrides the fixture's empty XDG_DATA_HOME for this test only; the
// entry must go under XDG_DATA_HOME/applications, and the default folder must not be made as well.
TEST_F(Registration, XdgDataHomeWhenSet) {
    stand_in("xdg-mime");
    ScopedEnv data("XDG_DATA_HOME", (home.root() / "xdg").string());
    register_uri_for("linux");
    EXPECT_TRUE(fs::is_regular_file(home.root() / "xdg" / "applications" / "qoxa-scheme.desktop"));
    EXPECT_FALSE(fs::exists(applications()));
}

// PATH holds only tools, and no script is written there, so the xdg-mime call fails; the entry is
// still written and the flag still set, because registration counts once the file exists.
TEST_F(Registration, XdgMimeMissingStillRegisters) {
    // No stand-in and an empty PATH: the shell cannot find xdg-mime, whose
    // answer is not looked at.
    ScopedEnv path("PATH", tools.string());
    // Registration must go on although the shell cannot find xdg-mime; the two checks below show
    // the entry written and the flag set.
    register_uri_for("linux");
    EXPECT_TRUE(fs::is_regular_file(applications() / "qoxa-scheme.desktop"));
    EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
}

// Both cases run in one fixture, so the file written for the linux case is still in place during
// the win64 case, which does not depend on it. The record must stay absent: after a failure
// xdg-mime is not run.
TEST_F(Registration, FailureLeavesFlagFalse) {
    const fs::path record = stand_in("xdg-mime");
    // block_folder decides whether ~/.local/share is replaced by a plain file, so that creating
    // the applications folder under it fails.
    struct Case {
        const char* platform;
        bool block_folder;
    } cases[] = {
        {"linux", true},   // the applications folder cannot be made
        {"win64", false},  // no registry on this system
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        // write_file puts a file where the code expects a folder, so creating the applications
        // folder beneath it must fail.
        if (c.block_folder) write_file(user_home / ".local" / "share", "a file where a folder belongs");
        // The flag is reset before each call, so a true value set by an earlier run cannot hide a
        // failure in this one.
        CONFIG.set("uri-registered", false);
        register_uri_for(c.platform);
        EXPECT_FALSE(CONFIG.get_bool("uri-registered"));
        const std::string log = take_log();
        // rfind with a start position of 0 only looks for a match at the very start, so this
        // checks that the log begins with the line.
        EXPECT_EQ(log.rfind("Registering URI...\n", 0), 0u) << log;
        EXPECT_NE(log.find("Could not create shortcut file.\n  "), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(record));
    }
}

// On macOS nothing is written and xdg-mime is not run, yet the flag is set; user_home staying
// absent shows that no folder was even created.
TEST_F(Registration, MacWritesNothingAndSetsFlag) {
    const fs::path record = stand_in("xdg-mime");
    register_uri_for("macos");
    EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
    EXPECT_FALSE(fs::exists(user_home));
    EXPECT_FALSE(fs::exists(record));
}

// Unlike the scheme entry, the shortcut's Exec has no %u and there is no MimeType or NoDisplay
// line, so it shows in menus and takes no link. The earlier "stale" contents must be fully
// replaced.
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
    // The general line comes first, then the one naming the application path, with nothing between
    // them.
    EXPECT_NE(log.find("Creating shortcut...\nCreating shortcut file for '" + app() + "'.\n"), std::string::npos)
        << log;
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(applications()), fs::directory_iterator()), 1);
}

// Unlike register_uri_for, create_shortcut_for does not create the applications folder: when it is
// missing, the write fails and is logged.
TEST_F(Registration, ShortcutDoesNotCreateFolder) {
    create_shortcut_for("linux");
    EXPECT_FALSE(fs::exists(applications()));
    EXPECT_NE(take_log().find("Could not create shortcut file.\n  "), std::string::npos);
}

// The script for helper.exe records one argument per line, so a command or argument that contains
// blanks would still have to come out as one line; the icon path is joined with backslashes for
// Windows.
TEST_F(Registration, WindowsShortcutRunsHelperWithSeparateArguments) {
    const fs::path record = stand_in("helper.exe");
    create_shortcut_for("win64");
    // get_app_command yields a pair, the program and its argument, which the helper receives as
    // the separate values after -command and -args.
    const auto [command, argument] = get_app_command();
    EXPECT_EQ(read_file(record), "-path\n" + app() + "\n-command\n" + command + "\n-args\n" + argument + "\n-icon\n" +
                                     app() + "\\icons\\icon.ico\n-shortcut\n");
    // No failure may be logged when the helper runs.
    EXPECT_EQ(take_log().find("Could not"), std::string::npos);
}

// PATH holds only tools, where no helper.exe was written, so running the helper fails; the failure
// must be logged, just as a failed file write is.
TEST_F(Registration, WindowsShortcutToolMissingIsLogged) {
    ScopedEnv path("PATH", tools.string());
    create_shortcut_for("win64");
    EXPECT_NE(take_log().find("Could not create shortcut file.\n  "), std::string::npos);
}

// Links that no longer reach this launcher, in a fake desktop: every XDG
// folder in a temporary home, the real xdg-mime and update-desktop-database
// writing the files the desktop reads.
class RepairRegistration : public ::testing::Test {
protected:
    // Every XDG variable points into the temporary root, so xdg-mime, update-desktop-database and
    // the launcher's own lookup read and write only files made by these tests.
    test::TempHome home;
    fs::path root = home.root();
    fs::path tools = root / "tools";
    ScopedEnv env_home{"HOME", (root / "user").string()};
    ScopedEnv env_data{"XDG_DATA_HOME", (root / "xdg-data").string()};
    ScopedEnv env_config{"XDG_CONFIG_HOME", (root / "xdg-config").string()};
    ScopedEnv env_data_dirs{"XDG_DATA_DIRS", (root / "xdg-system").string()};
    ScopedEnv env_config_dirs{"XDG_CONFIG_DIRS", (root / "xdg-etc").string()};
    ScopedEnv env_desktop{"XDG_CURRENT_DESKTOP", "X-Generic"};
    // tools comes first on PATH, so the zuno-launcher symlink made in some tests is found as a
    // bare command name.
    ScopedEnv env_path{"PATH", tools.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};

    // tools must exist before a symlink is made in it. The flag starts true, as on a system that
    // was already registered, so repair checks where links really lead instead of simply
    // registering.
    void SetUp() override {
        fs::create_directories(tools);
        CONFIG.set("uri-registered", true);
    }

    // The per-user entry path under XDG_DATA_HOME, where registration writes.
    fs::path user_entry() const { return root / "xdg-data" / "applications" / "qoxa-scheme.desktop"; }
    // The program part of the launcher's command, which a handler's Exec must reach for links to
    // count as reaching this launcher.
    std::string self() const { return get_app_command().first; }
    // The default handler for the scheme's MIME type, found by the launcher's own lookup through
    // the XDG folders named by the environment.
    std::string handler() const { return default_handler(xdg_dirs_from_environment(), URI_MIME_TYPE); }
    // An empty result means the handler's Exec reaches self(); PATH is passed so that a bare
    // command name in Exec can be resolved.
    std::string problem() const {
        return handler_problem(xdg_dirs_from_environment(), handler(), self(), std::getenv("PATH"));
    }

    // The smallest entry that claims the scheme: it has the id as its Name, the given Exec and the
    // scheme's MimeType.
    void write_entry(const fs::path& folder, const std::string& id, const std::string& exec) {
        write_file(folder / "applications" / id, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec +
                                                     "\nMimeType=x-scheme-handler/qoxa;\n");
    }
    // What the desktop tools do: run for real, with their failure shown.
    static void run(const std::vector<std::string>& command) {
        // ASSERT_EQ in a void helper ends only this helper, not the test that called it; Google
        // Test still records the failure and prints the tool's output.
        const auto [output, code] = run_command(command);
        ASSERT_EQ(code, 0) << output;
    }
    // The output comes back as written, with its trailing newline, which is why callers compare
    // against names that end in "\n".
    static std::string xdg_mime_default() {
        return run_command({"xdg-mime", "query", "default", std::string(URI_MIME_TYPE)}).first;
    }
};

// Each case leaves links going somewhere other than this launcher; repair must log the given
// reason, write the per-user entry, make it the user's choice and leave the handler with no
// problem.
TEST_F(RepairRegistration, RegistersAgainWhenLinksReachSomethingElse) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
    } cases[] = {
        {"nothing handles the links", [] {}, "no program handles them"},
        {"the user chose another program",
         [&] {
             // A user entry whose Exec runs /bin/true, which xdg-mime then makes the scheme's
             // default.
             write_entry(root / "xdg-data", "other.desktop", "/bin/true %u");
             run({"xdg-mime", "default", "other.desktop", std::string(URI_MIME_TYPE)});
         },
         "'other.desktop' starts '/bin/true'"},
        {"the registered launcher was moved away",
         [&] {
             // An entry in the older form that quotes a launcher path under root/old, a path never
             // made, so the handler's program does not exist.
             write_entry(root / "xdg-data", "qoxa-scheme.desktop",
                         "\"" + (root / "old" / "zuno_launcher").string() + "\" \"\" %u");
             run({"xdg-mime", "default", "qoxa-scheme.desktop", std::string(URI_MIME_TYPE)});
         },
         "'qoxa-scheme.desktop' starts '" + (root / "old" / "zuno_launcher").string() + "', which is not there"},
        {"the chosen entry was removed and a system one answers",
         [&] {
             // A system entry that the desktop database lists; the user's default names
             // removed.desktop, which has no file, so the lookup must fall through to
             // other.desktop.
             write_entry(root / "xdg-system", "other.desktop", "/bin/true %u");
             run({"update-desktop-database", (root / "xdg-system" / "applications").string()});
             run({"xdg-mime", "default", "removed.desktop", std::string(URI_MIME_TYPE)});
         },
         "'other.desktop' starts '/bin/true'"},
    };
    // All three XDG folders are emptied before each case, so entries and defaults left by one case
    // cannot decide the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "xdg-data");
        fs::remove_all(root / "xdg-config");
        fs::remove_all(root / "xdg-system");
        c.arrange();
        // Discards what arranging the case logged, so the log below holds only what repair wrote.
        take_log();

        repair_uri_registration_for("linux");

        const std::string log = take_log();
        // The reason line, indented by two blanks, must sit between the summary line and the start
        // of registration.
        EXPECT_NE(log.find("Links do not reach this launcher.\n  " + c.reason + "\nRegistering URI...\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
        // The rewritten entry must match exactly what uri_desktop_entry builds for this launcher's
        // path, command and icon.
        EXPECT_EQ(read_file(user_entry()),
                  uri_desktop_entry(get_app_path(), get_app_command(), get_resource_path() / "icons" / "icon.png"));
        // xdg-mime made the entry the user's choice, and the desktop now finds this launcher.
        EXPECT_NE(read_file(root / "xdg-config" / "mimeapps.list").find("x-scheme-handler/qoxa=qoxa-scheme.desktop"),
                  std::string::npos);
        // Both the launcher's own lookup and the problem check must now agree that this launcher
        // answers.
        EXPECT_EQ(handler(), "qoxa-scheme.desktop");
        EXPECT_EQ(problem(), "");
        EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
    }
}

// Each case leaves links reaching this launcher already; repair must then log nothing and change
// no file, not even mimeapps.list.
TEST_F(RepairRegistration, LeavesARegistrationThatReachesThisLauncher) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* handler;
    } cases[] = {
        {"its own per-user registration", [] { register_uri_for("linux"); }, "qoxa-scheme.desktop"},
        // The Debian package's menu entry: a bare name on PATH, through a link.
        {"the system menu entry",
         [&] {
             // A bare command name on PATH through a symlink to self(): the check must follow the
             // link to count it as this launcher.
             fs::create_symlink(self(), tools / "zuno-launcher");
             write_entry(root / "xdg-system", "net.zunoracing.launcher.desktop", "zuno-launcher %u");
             run({"update-desktop-database", (root / "xdg-system" / "applications").string()});
         },
         "net.zunoracing.launcher.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "xdg-data");
        fs::remove_all(root / "xdg-config");
        c.arrange();
        // Unless the arrangement itself gives the expected handler, the checks below would prove
        // nothing, so the case stops here.
        ASSERT_EQ(handler(), c.handler);
        take_log();
        // Counts every file and folder under root, so any file that repair creates or removes
        // changes the number.
        const auto files_before =
            std::distance(fs::recursive_directory_iterator(root), fs::recursive_directory_iterator());
        // An absent mimeapps.list is compared as empty text, so its creation during repair would
        // also be caught.
        const std::string mimeapps =
            fs::exists(root / "xdg-config" / "mimeapps.list") ? read_file(root / "xdg-config" / "mimeapps.list") : "";

        repair_uri_registration_for("linux");

        // Nothing is logged when the registration already reaches this launcher.
        EXPECT_EQ(take_log(), "");
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root), fs::recursive_directory_iterator()),
                  files_before);
        EXPECT_EQ(
            fs::exists(root / "xdg-config" / "mimeapps.list") ? read_file(root / "xdg-config" / "mimeapps.list") : "",
            mimeapps);
    }
    // xdg-mime agrees on the system entry, whose Exec it can read.
    fs::remove_all(root / "xdg-data");
    // With the user folders gone, only the system entry from the last case is left, and xdg-mime's
    // own query must also name it.
    fs::remove_all(root / "xdg-config");
    EXPECT_EQ(xdg_mime_default(), "net.zunoracing.launcher.desktop\n");
}

// With the flag false, repair registers even though nothing stale was found; afterwards, on macOS
// and Windows, it must neither log nor write anything.
TEST_F(RepairRegistration, RegistersWhileNotRegisteredAndOnlyChecksLinux) {
    CONFIG.set("uri-registered", false);
    repair_uri_registration_for("linux");
    EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
    EXPECT_EQ(handler(), "qoxa-scheme.desktop");

    // Elsewhere nothing on disk can go stale behind the registration.
    fs::remove_all(root / "xdg-data");
    fs::remove_all(root / "xdg-config");
    take_log();
    repair_uri_registration_for("macos");
    repair_uri_registration_for("win64");
    // macOS and Windows return before any lookup, so nothing is logged.
    EXPECT_EQ(take_log(), "");
    // Nor is any XDG folder made again for those two platforms.
    EXPECT_FALSE(fs::exists(root / "xdg-data"));
}

// The package's menu entry takes the links for this launcher: no second,
// per-user entry, and an own one that only repeats it goes.
TEST_F(RepairRegistration, NoPerUserEntryBesideTheMenuEntry) {
    // The file name of the packaged menu entry, used both as the entry id and as the expected
    // handler.
    const std::string menu(MENU_DESKTOP_FILE);
    // The symlink makes the entry's bare Exec reach this launcher. cache decides whether
    // update-desktop-database runs, so one case covers a lookup from the MimeType line alone.
    const auto install_menu_entry = [&](bool cache) {
        fs::create_symlink(self(), tools / "zuno-launcher");
        write_entry(root / "xdg-system", menu, "zuno-launcher %u");
        if (cache) run({"update-desktop-database", (root / "xdg-system" / "applications").string()});
    };
    struct Case {
        const char* name;
        bool registered;
        std::function<void()> arrange;
        std::string log;
    } cases[] = {
        {"first start, desktop database", false, [&] { install_menu_entry(true); },
         "Links reach this launcher through '" + menu + "'.\n"},
        {"first start, no desktop database", false, [&] { install_menu_entry(false); },
         "Links reach this launcher through '" + menu + "'.\n"},
        {"an own entry from before the package", true,
         [&] {
             register_uri_for("linux");
             install_menu_entry(true);
         },
         "The link registration is out of date.\n  'qoxa-scheme.desktop' repeats the menu entry '" + menu + "'\n"},
        {"another program took the links", true,
         [&] {
             install_menu_entry(true);
             write_entry(root / "xdg-data", "other.desktop", "/bin/true %u");
             run({"xdg-mime", "default", "other.desktop", std::string(URI_MIME_TYPE)});
         },
         "Links do not reach this launcher.\n  'other.desktop' starts '/bin/true'\n"},
    };
    // Every case must end with the menu entry as handler and no per-user entry, and a second
    // repair must have nothing to do.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // xdg-system is cleared too, so each case installs the menu entry itself.
        for (const char* folder : {"xdg-data", "xdg-config", "xdg-system"}) fs::remove_all(root / folder);
        // create_symlink throws when the link already exists, so the link from the previous case
        // is removed first.
        fs::remove(tools / "zuno-launcher");
        // The flag separates a first start, when nothing was registered, from an install that was
        // registered before.
        CONFIG.set("uri-registered", c.registered);
        c.arrange();
        take_log();

        repair_uri_registration_for("linux");

        const std::string log = take_log();
        // The log must start with the case's line, which tells whether the menu entry was simply
        // found, an own entry was removed, or another program had to be displaced.
        EXPECT_EQ(log.rfind(c.log, 0), 0u) << log;
        EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
        // Even where another program had taken the links, repair points them back at the menu
        // entry instead of writing its own entry.
        EXPECT_FALSE(fs::exists(user_entry()));
        EXPECT_EQ(handler(), menu);
        EXPECT_EQ(xdg_mime_default(), menu + "\n");
        EXPECT_TRUE(CONFIG.get_bool("uri-registered"));
        // The next start finds nothing to do.
        take_log();
        // A second repair must log nothing, showing that the first one left nothing stale behind.
        repair_uri_registration_for("linux");
        EXPECT_EQ(take_log(), "");
    }
}

// An entry written by an older launcher, which quoted a path that needs no
// quotes and added an empty argument: xdg-open cannot follow it, so it is
// written again, once.
TEST_F(RepairRegistration, AnOwnEntryOfAnOlderFormIsWrittenAgain) {
    // The older form quotes self() and adds an empty argument, yet the handler still reaches this
    // launcher.
    write_entry(root / "xdg-data", "qoxa-scheme.desktop", "\"" + self() + "\" \"\" %u");
    run({"xdg-mime", "default", "qoxa-scheme.desktop", std::string(URI_MIME_TYPE)});
    // The problem check sees nothing wrong, so only the check of the entry's form can make repair
    // write it again.
    ASSERT_EQ(problem(), "");
    take_log();

    // Repair must notice the older form even though the entry already reaches this launcher.
    repair_uri_registration_for("linux");

    const std::string log = take_log();
    // The log must begin with the out-of-date line naming the older form and then go straight into
    // registration.
    EXPECT_EQ(log.rfind("The link registration is out of date.\n  'qoxa-scheme.desktop' is of an older form\n"
                        "Registering URI...\n",
                        0),
              0u)
        << log;
    // The entry is rewritten in the form that uri_desktop_entry builds now.
    EXPECT_EQ(read_file(user_entry()),
              uri_desktop_entry(get_app_path(), get_app_command(), get_resource_path() / "icons" / "icon.png"));
    // The rewrite must leave the same entry as the scheme's default.
    EXPECT_EQ(xdg_mime_default(), "qoxa-scheme.desktop\n");
    take_log();
    // A second repair finds the current form and must log nothing, so the entry is rewritten only
    // once.
    repair_uri_registration_for("linux");
    EXPECT_EQ(take_log(), "");
}

// The entries the launcher writes, started by the desktop's own tools: GIO
// for every path, xdg-open (which takes the first word as it stands) for a
// path that needs no quotes.
TEST_F(RepairRegistration, DesktopToolsStartTheProgramAnEntryNames) {
    // Every launch in this test writes to the same record, which is removed before each run.
    const fs::path record = root / "record.args";
    // Each folder name is new, so its parent folders are made before the script is written; the
    // script records its arguments one per line, just as the fixture's scripts do.
    const auto stand_in = [&](const fs::path& program) {
        fs::create_directories(program.parent_path());
        write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
        fs::permissions(program, fs::perms::owner_all);
    };
    // The link passed to each launch; the record must hold exactly this text and a newline, so the
    // link reached the program as one unchanged argument.
    const std::string link = "qoxa://join/192.0.2.7";
    // ("100%" is left out: GLib 2.74 looks for the program before it turns
    // the "%%" the entry rules ask for back into "%".)
    for (const std::string folder :
         {"plain", "with blank", "say \"hi\"", "back\\slash", "$HOME", "line\nbreak", "it's", "a;b&c"}) {
        // Each folder name puts a blank, quote, backslash, dollar sign, line break, apostrophe or
        // shell separator into the program path, and the entry must carry each one through Exec
        // unchanged.
        SCOPED_TRACE(folder);
        // The program path includes the folder name, so Exec has to carry that name through
        // unchanged for the right program to start.
        const fs::path program = root / "apps" / folder / "zuno_launcher";
        stand_in(program);
        fs::remove(record);
        const fs::path entry = root / "xdg-data" / "applications" / "qoxa-scheme.desktop";
        // The entry is built with an empty argument, so Exec holds only the program and the link.
        write_file(entry, uri_desktop_entry(program.parent_path(), {program.string(), ""}));
        // The launcher's own parser must read the same program back out of the entry it wrote.
        EXPECT_EQ(desktop_entry_program(read_file(entry)), program.string());
        // run stops this iteration if gio reports a failure.
        run({"gio", "launch", entry.string(), link});
        // The program runs apart from gio, so the record is polled for instead of read at once; an
        // ASSERT here stops at the first folder that fails.
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(record) && read_file(record) == link + "\n"; }))
            << (fs::exists(record) ? read_file(record) : "no record");
    }
    // xdg-open, with the entry as the only handler and no desktop database.
    // It looks for a link's handler only when a display is named; it never
    // connects to it.
    ScopedEnv display("DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":99");
    // The record from the loop is removed, so only xdg-open's launch can create it again.
    fs::remove(record);
    // Only the plain folder, because xdg-open takes the first word of Exec as it stands.
    const fs::path program = root / "apps" / "plain" / "zuno_launcher";
    // The entry is written at the per-user location, which is where xdg-mime and xdg-open look for
    // it.
    write_file(user_entry(), uri_desktop_entry(program.parent_path(), {program.string(), ""}));
    // With the entry made the default, xdg-mime's query must name it before xdg-open is tried.
    run({"xdg-mime", "default", "qoxa-scheme.desktop", std::string(URI_MIME_TYPE)});
    EXPECT_EQ(xdg_mime_default(), "qoxa-scheme.desktop\n");
    // The record below must hold the link, showing that xdg-open found the entry and started the
    // program it names.
    run({"xdg-open", link});
    // Polled for the same reason as with gio: the program may still be writing when xdg-open
    // returns.
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(record) && read_file(record) == link + "\n"; }));
}

// HookGuard clears the hooks when the test ends, even after a failed assertion, so later tests run
// with no hooks set.
TEST_F(RepairRegistration, StartUpRepairsThroughItsHook) {
    struct HookGuard {
        ~HookGuard() { set_registration_hooks({}); }
    } guard;
    // The register and repair hooks are set and the middle one is left null; prepare_folders then
    // calls repair through its hook.
    set_registration_hooks({&register_uri, nullptr, &repair_uri_registration});
    write_entry(root / "xdg-data", "other.desktop", "/bin/true %u");
    run({"xdg-mime", "default", "other.desktop", std::string(URI_MIME_TYPE)});

    // The first start finds links going to other.desktop and registers this launcher.
    prepare_folders();
    // After that start, the launcher's own entry answers for the scheme.
    EXPECT_EQ(handler(), "qoxa-scheme.desktop");
    // The log must show that repair found links going elsewhere.
    EXPECT_NE(take_log().find("Links do not reach this launcher.\n"), std::string::npos);

    // A second start finds the registration in place and must not register again.
    prepare_folders();
    EXPECT_EQ(take_log().find("Registering URI..."), std::string::npos);
}

}  // namespace
}  // namespace zuno
