// How the desktop's handler of a link scheme is found: desktop entries,
// mimeapps.list and mimeinfo.cache in temporary XDG folders.
#include "integration/xdg_handlers.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

using test::write_file;

constexpr std::string_view QOXA = "x-scheme-handler/qoxa";

// Only the first word of Exec in the [Desktop Entry] group counts, with the quoting rules applied.
// The case Exec=/opt/my\sgame shows the order of steps: the key file's \s becomes a space before
// the words are split, so unquoted it yields "/opt/my" and quoted it yields "/opt/my game".
TEST(DesktopEntryProgram, FirstWordOfExecUnquoted) {
    struct Case {
        const char* entry;
        const char* program;
    } cases[] = {
        {"[Desktop Entry]\nExec=\"/opt/zuno launcher/zuno_launcher\" \"\" %u\n", "/opt/zuno launcher/zuno_launcher"},
        {"[Desktop Entry]\nExec=zuno-launcher %u\n", "zuno-launcher"},
        {"[Desktop Entry]\nExec = /usr/bin/zuno-launcher\n", "/usr/bin/zuno-launcher"},
        {"[Desktop Entry]\nExec=  \t/usr/bin/x\t%u\n", "/usr/bin/x"},
        // Escapes of the quoting inside the quotes, and of the key file.
        {"[Desktop Entry]\nExec=\"/a \\\\\"b\\\\\" \\\\$c\" %u\n", "/a \"b\" $c"},
        {"[Desktop Entry]\nExec=/opt/my\\sgame %u\n", "/opt/my"},
        {"[Desktop Entry]\nExec=\"/opt/my\\sgame\" %u\n", "/opt/my game"},
        // Only the main group's Exec counts; localised keys are other keys.
        {"[Desktop Action New]\nExec=/usr/bin/other\n[Desktop Entry]\nExec=/usr/bin/mine\n", "/usr/bin/mine"},
        {"[Desktop Entry]\nExec[de]=/usr/bin/de\nName=x\n", ""},
        {"[Desktop Entry]\n# Exec=/usr/bin/commented\n", ""},
        {"[Desktop Entry]\nExec=\n", ""},
        {"Exec=/usr/bin/no-group\n", ""},
    };
    // The entry text is printed on failure, so a failing case can be told apart from the others in
    // the same loop.
    for (const auto& c : cases) EXPECT_EQ(desktop_entry_program(c.entry), c.program) << c.entry;
}

// The expectations pin down find_program's rules: the first matching directory wins, and a file
// must be executable and not a directory. A name holding a slash is taken as a path and PATH is
// not searched, and an empty name finds nothing.
TEST(FindProgram, PathSearchAndExecutableFilesOnly) {
    test::TempDir dir;
    write_file(dir / "a" / "tool", "#!/bin/sh\n");
    write_file(dir / "b" / "tool", "#!/bin/sh\n");
    write_file(dir / "b" / "plain", "not executable");
    fs::create_directories(dir / "b" / "folder");
    fs::permissions(dir / "a" / "tool", fs::perms::owner_all);
    fs::permissions(dir / "b" / "tool", fs::perms::owner_all);
    // The search list starts with a directory that does not exist and then an empty entry, so both
    // must be skipped. "tool" sits in both a and b, and a must win.
    const std::string path = (dir / "missing").string() + "::" + (dir / "a").string() + ":" + (dir / "b").string();

    EXPECT_EQ(find_program("tool", path), dir / "a" / "tool");
    EXPECT_EQ(find_program("plain", path), fs::path());
    EXPECT_EQ(find_program("folder", path), fs::path());
    EXPECT_EQ(find_program("nowhere", path), fs::path());
    EXPECT_EQ(find_program((dir / "b" / "tool").string(), ""), dir / "b" / "tool");
    EXPECT_EQ(find_program((dir / "b" / "gone").string(), path), fs::path());
    EXPECT_EQ(find_program("", path), fs::path());
}

// Each test gets a fresh temporary root, so files written by one test never reach another.
class Handlers : public ::testing::Test {
protected:
    test::TempDir root;
    // Going by the cases below, the members are the user's config folder, the system config
    // folders, the user's data folder, the system data folders in rank order, and the current
    // desktops. A desktop named "gnome" makes gnome-mimeapps.list the first list read.
    XdgDirs dirs{root / "config", {root / "etc"}, root / "data", {root / "local", root / "system"}, {"gnome"}};

    // A desktop entry that claims the qoxa scheme.
    void entry(const fs::path& folder, const std::string& id) {
        // The id, suffix included, also becomes the Exec path. Only the MimeType claim matters to
        // default_handler.
        write_file(folder / "applications" / id, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/usr/bin/" +
                                                     id + " %u\nMimeType=x-scheme-handler/qoxa;\n");
    }
    // Unrelated types sit before and inside the chosen group, so the reader must pick the qoxa key
    // out of the named group and not just take the first line.
    void defaults(const fs::path& file, const std::string& ids, const char* group = "Default Applications") {
        write_file(file, "[Added Associations]\ntext/plain=other.desktop;\n[" + std::string(group) +
                             "]\ntext/html=other.desktop;\nx-scheme-handler/qoxa=" + ids + "\n");
    }
};

// The data folders rank root/data first, then local, then system. Entries in all three claim the
// type, so each case shows which source decides.
TEST_F(Handlers, DefaultsAreReadInTheDesktopsOrder) {
    entry(root / "data", "user.desktop");
    entry(root / "system", "system.desktop");
    entry(root / "system", "cached.desktop");
    entry(root / "local", "claims.desktop");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* expected;
    } cases[] = {
        {"nothing but entries that claim the type: the first folder's, by name", [] {}, "user.desktop"},
        {"mimeinfo.cache of a data folder",
         [&] {
             write_file(root / "system" / "applications" / "mimeinfo.cache",
                        "[MIME Cache]\nx-scheme-handler/qoxa=cached.desktop;system.desktop;\n");
         },
         "cached.desktop"},
        {"added associations before the cache",
         [&] { defaults(root / "system" / "applications" / "mimeapps.list", "system.desktop;", "Added Associations"); },
         "system.desktop"},
        {"a default in a data folder's list",
         [&] { defaults(root / "local" / "applications" / "mimeapps.list", "claims.desktop;"); }, "claims.desktop"},
        {"the system configuration before the data folders",
         [&] { defaults(root / "etc" / "mimeapps.list", "cached.desktop"); }, "cached.desktop"},
        {"the user's list before the system's; uninstalled entries skipped",
         [&] { defaults(root / "config" / "mimeapps.list", "gone.desktop;system.desktop;"); }, "system.desktop"},
        {"the current desktop's list first",
         [&] { defaults(root / "config" / "gnome-mimeapps.list", "user.desktop;"); }, "user.desktop"},
    };
    // Each case adds a file that outranks everything before it.
    for (const auto& c : cases) {
        // The arrangements add up: no case removes an earlier file, so each expectation holds only
        // because the newest file outranks all the earlier ones.
        c.arrange();
        // The case name is printed on failure because every case checks the same call.
        EXPECT_EQ(default_handler(dirs, QOXA), c.expected) << c.name;
    }
}

// A list naming only an uninstalled entry must not count as a handler.
TEST_F(Handlers, NothingHandlesAnUnclaimedType) {
    entry(root / "data", "user.desktop");
    defaults(root / "config" / "mimeapps.list", "gone.desktop;");
    // No entry claims this type, and a default for another type does not carry over.
    EXPECT_EQ(default_handler(dirs, "x-scheme-handler/other"), "");
    // Removing the only claiming entry leaves the list's gone.desktop, which is not installed, so
    // the answer is empty and not that id.
    fs::remove_all(root / "data");
    EXPECT_EQ(default_handler(dirs, QOXA), "");
}

// Desktop ids map to files as XDG ids do, with a dash standing for a subfolder.
TEST_F(Handlers, DesktopFilesInVendorSubfolders) {
    write_file(root / "system" / "applications" / "zuno" / "launcher.desktop", "[Desktop Entry]\n");
    write_file(root / "local" / "applications" / "plain.desktop", "[Desktop Entry]\n");
    write_file(root / "system" / "applications" / "plain.desktop", "[Desktop Entry]\n");
    // The id "zuno-launcher.desktop" is found as zuno/launcher.desktop under a data folder.
    EXPECT_EQ(find_desktop_file(dirs, "zuno-launcher.desktop"),
              root / "system" / "applications" / "zuno" / "launcher.desktop");
    // The same file name exists in two data folders, and the higher-ranked local one wins.
    EXPECT_EQ(find_desktop_file(dirs, "plain.desktop"), root / "local" / "applications" / "plain.desktop");
    EXPECT_EQ(find_desktop_file(dirs, "none.desktop"), fs::path());
    // An id with path parts is refused and not resolved against a folder.
    EXPECT_EQ(find_desktop_file(dirs, "../system/applications/plain.desktop"), fs::path());
}

// handler_problem gives an empty string when the handler's Exec program is this executable.
// Otherwise it gives a reason in words.
TEST_F(Handlers, ProblemSaysWhyTheHandlerIsNotThisProgram) {
    const fs::path self = root / "bin" / "launcher";
    write_file(self, "#!/bin/sh\n");
    fs::permissions(self, fs::perms::owner_all);
    fs::create_directories(root / "links");
    // The symlink is found on the search path, so matching self must follow links, as the onpath
    // case shows.
    fs::create_symlink(self, root / "links" / "zuno-launcher");
    const std::string path = (root / "links").string();
    const auto exec = [&](const std::string& id, const std::string& line) {
        write_file(root / "data" / "applications" / id, "[Desktop Entry]\n" + line + "\n");
    };
    // A quoted absolute path followed by an empty argument must still resolve to the program.
    exec("quoted.desktop", "Exec=\"" + self.string() + "\" \"\" %u");
    exec("onpath.desktop", "Exec=zuno-launcher %u");
    // The file named here is never created, which gives the "not there" wording.
    exec("moved.desktop", "Exec=\"" + (root / "old" / "launcher").string() + "\" \"\" %u");
    exec("other.desktop", "Exec=/bin/sh %u");
    exec("noexec.desktop", "Name=x");
    struct Case {
        const char* handler;
        std::string problem;
    } cases[] = {
        {"quoted.desktop", ""},
        {"onpath.desktop", ""},
        {"", "no program handles them"},
        {"gone.desktop", "'gone.desktop' is not installed"},
        {"noexec.desktop", "'noexec.desktop' starts no program"},
        {"moved.desktop", "'moved.desktop' starts '" + (root / "old" / "launcher").string() + "', which is not there"},
        {"other.desktop", "'other.desktop' starts '/bin/sh'"},
    };
    // The handler id is printed on failure, so a failing case can be told apart from the others.
    for (const auto& c : cases) EXPECT_EQ(handler_problem(dirs, c.handler, self, path), c.problem) << c.handler;
}

}  // namespace
}  // namespace zuno
