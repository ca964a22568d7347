/*
 * Tests how qoxa links are parsed, how join addresses are checked, and the exact text the launcher
 * writes to register itself on each platform. parse_uri turns a link into a UriRequest whose type
 * is join, download or none, and fills ip, filename and url. It also writes one of three things to
 * the log, which take_log drains after each case: nothing, a parse failure, or an unsupported-host
 * line. The refusal reasons parse_uri keeps are join_address_error's messages. The desktop-entry,
 * registry and helper tests build text from an app folder and a command pair whose second word is
 * empty for an installed build.
 */
#include "integration/links.hpp"

#include "integration/xdg_handlers.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <algorithm>

namespace zuno {
namespace {

using test::take_log;

TEST(ParseUri, Table) {
    test::TempHome home;
    struct Case {
        const char* link;
        const char* type;
        const char* ip;
        const char* filename;
        const char* url;
        // Expected log: nothing (nullptr), the parse failure ("parse"), or
        // the unsupported-host line naming this host.
        const char* log;
    } cases[] = {
        // Join links.
        {"qoxa://join/192.0.2.7", "join", "192.0.2.7", "", "", nullptr},
        {"qoxa://join/192.0.2.7/", "join", "192.0.2.7", "", "", nullptr},
        {"qoxa://www.join/192.0.2.7", "join", "192.0.2.7", "", "", nullptr},
        {"qoxa://join//lobby/./x/../192.0.2.7:2759//", "join", "192.0.2.7:2759", "", "", nullptr},
        {"qoxa://join/192.0.2.7?via=web#top", "join", "192.0.2.7", "", "", nullptr},
        {"qoxa://join/race.zuno-club.org:65535", "join", "race.zuno-club.org:65535", "", "", nullptr},
        {"qoxa://join/[2001:db8::7]:2759", "join", "[2001:db8::7]:2759", "", "", nullptr},
        // A join address the game could not take as a host: no join at all.
        {"qoxa://join/", "none", "", "", "", "parse"},
        {"qoxa://join", "none", "", "", "", "parse"},
        {"qoxa://join/../..", "none", "", "", "", "parse"},
        {"qoxa://join/host%20name", "none", "", "", "", "parse"},
        {"qoxa://join/-basepath", "none", "", "", "", "parse"},
        {"qoxa://join/192.0.2.7:99999", "none", "", "", "", "parse"},
        {"qoxa://join/192.0.2.7:-1", "none", "", "", "", "parse"},
        {"qoxa://join/192.0.2.7:0", "none", "", "", "", "parse"},
        {"qoxa://Join/192.0.2.7", "none", "", "", "", "Join"},
        // Group 1: file name from the decoded query.
        {"qoxa://addons.zunoracing.net/get?id=12&filename=My%20Track.zip", "download", "", "My Track.zip",
         "https://addons.zunoracing.net/get?id=12&filename=My%20Track.zip", nullptr},
        {"qoxa://www.addons.zunoracing.net/get?filename=Big+Cup%2b.7z#top", "download", "", "Big Cup+.7z",
         "https://www.addons.zunoracing.net/get?filename=Big+Cup%2b.7z#top", nullptr},
        {"qoxa://addons.zunoracing.net/get?filename=&filename=a.zip&filename=b.zip", "download", "", "a.zip",
         "https://addons.zunoracing.net/get?filename=&filename=a.zip&filename=b.zip", nullptr},
        {"qoxa://addons.zunoracing.net/get?filename=100%25%zz.zip", "download", "", "100%%zz.zip",
         "https://addons.zunoracing.net/get?filename=100%25%zz.zip", nullptr},
        {"qoxa://addons.zunoracing.net/files/track.zip?id=12", "none", "", "", "", "parse"},
        {"qoxa://addons.zunoracing.net/get?filename=", "none", "", "", "", "parse"},
        {"qoxa://addons.zunoracing.net/get#filename=a.zip", "none", "", "", "", "parse"},
        // A decoded name must stay one plain file name.
        {"qoxa://addons.zunoracing.net/get?filename=..%2F..%2Fevil.zip", "none", "", "", "", "parse"},
        {"qoxa://addons.zunoracing.net/get?filename=..", "none", "", "", "", "parse"},
        {"qoxa://addons.zunoracing.net/get?filename=a%0A.zip", "none", "", "", "", "parse"},
        {"qoxa://addons.zunoracing.net/get?filename=a%FF.zip", "none", "", "", "", "parse"},
        // Groups 2 and 3: last path segment, undecoded.
        {"qoxa://zunotracks.org/files/track%201.zip", "download", "", "track%201.zip",
         "http://zunotracks.org/files/track%201.zip", nullptr},
        {"qoxa://mods.zunoclub.org/d/pack.7z?mirror=2#x", "download", "", "pack.7z",
         "http://mods.zunoclub.org/d/pack.7z?mirror=2#x", nullptr},
        {"qoxa://www.zunotracks.org/a%2F..%2Fb.zip", "download", "", "a%2F..%2Fb.zip",
         "http://www.zunotracks.org/a%2F..%2Fb.zip", nullptr},
        {"qoxa://share.zunofans.net/x/Cup%20Set.zip", "download", "", "Cup%20Set.zip",
         "https://share.zunofans.net/x/Cup%20Set.zip", nullptr},
        {"qoxa://files.zunoracing.net/u/7/cars.zip", "download", "", "cars.zip",
         "https://files.zunoracing.net/u/7/cars.zip", nullptr},
        {"qoxa://zunotracks.org/files/", "none", "", "", "", "parse"},
        {"qoxa://zunotracks.org/files/..", "none", "", "", "", "parse"},
        {"qoxa://zunotracks.org", "none", "", "", "", "parse"},
        // Hosts compared exactly.
        {"qoxa://ZunoTracks.org/files/a.zip", "none", "", "", "", "ZunoTracks.org"},
        {"qoxa://zunotracks.org:8080/files/a.zip", "none", "", "", "", "zunotracks.org:8080"},
        {"qoxa://me@zunotracks.org/files/a.zip", "none", "", "", "", "me@zunotracks.org"},
        {"qoxa://www.example.org/a.zip", "none", "", "", "", "www.example.org"},
        {"qoxa:///a.zip", "none", "", "", "", ""},
        // Not links at all.
        {"qoxa:join/192.0.2.7", "none", "", "", "", "parse"},
        {"qoxa", "none", "", "", "", "parse"},
        {"", "none", "", "", "", "parse"},
        {"://join/192.0.2.7", "none", "", "", "", "parse"},
        {"just some words", "none", "", "", "", "parse"},
    };
    for (const auto& c : cases) {
        // Names the link in any failure message, since all rows share one loop.
        SCOPED_TRACE(c.link);
        const UriRequest result = parse_uri(c.link);
        // A link refused for any reason, whether bad syntax, a bad join address or an unknown
        // host, must come out as type none.
        EXPECT_EQ(result.type, c.type);
        // The join address keeps its port, and an IPv6 address keeps its brackets.
        EXPECT_EQ(result.ip, c.ip);
        // Hosts of the first group take the name from the decoded query: '+' becomes a space, a
        // bad escape such as %zz stays literal, and the first non-empty filename wins. Other hosts
        // take the last path segment undecoded, so %20 and %2F stay as written.
        EXPECT_EQ(result.filename, c.filename);
        // The url is the link with qoxa swapped for the scheme its host group uses, https or http,
        // with path, query and fragment kept.
        EXPECT_EQ(result.url, c.url);
        // take_log also empties the buffer, so each row's check sees only the lines its own parse
        // wrote.
        const std::string log = take_log();
        if (!c.log) {
            EXPECT_EQ(log, "");
        } else if (std::string(c.log) == "parse") {
            // rfind at position 0 is a prefix test. The log must start with the quoted link
            // followed by an indented reason, whose wording is not checked here.
            EXPECT_EQ(log.rfind("Could not parse URI '" + std::string(c.link) + "'.\n  ", 0), 0u) << log;
        } else {
            // The host is quoted exactly as the link gave it, so a capital letter, a port or user
            // info names a different host and is refused.
            EXPECT_EQ(log, "Downloads from '" + std::string(c.log) + "' are not supported.\n");
        }
    }
}

// A join link that cannot be used keeps the address it named and why, for
// the window to say.
TEST(ParseUri, ARefusedJoinLinkKeepsItsAddressAndReason) {
    test::TempHome home;
    struct Case {
        const char* link;
        const char* address;
        const char* reason;
    };
    // Rows with a null address are links that parse_uri accepts, one join and one download, and
    // they must not be marked refused.
    const Case cases[] = {
        {"qoxa://join/-connect", "-connect", "the join address begins with '-'"},
        {"qoxa://join/", "", "the join address is empty"},
        {"qoxa://join/192.0.2.7:2759", nullptr, nullptr},
        {"qoxa://zunotracks.org/files/a.zip", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const UriRequest request = parse_uri(c.link);
        // join_refused must be set exactly when an address is expected.
        EXPECT_EQ(request.join_refused, c.address != nullptr);
        // Only refused rows are checked further. Their error is the same message
        // join_address_error gives for that address.
        if (c.address) {
            EXPECT_EQ(request.type, "none");
            EXPECT_EQ(request.join_address, c.address);
            EXPECT_EQ(request.error, c.reason);
        }
        // Drains the parse failure line so it cannot leak into the next row. Its text is not
        // checked here.
        take_log();
    }
}

TEST(ParseUri, AnOverlongJoinAddressIsRefused) {
    test::TempHome home;
    // The address is 100 KiB long, far past the 259-character limit.
    const std::string link = "qoxa://join/" + std::string(100 * 1024, 'a');
    EXPECT_EQ(parse_uri(link).type, "none");
    // The "'.\n  " part is the end of the quoted link, so the reason must be the indented line
    // right after it.
    EXPECT_TRUE(test::has_line(take_log(), "'.\n  the join address is longer than 259 characters"));
}

// Accepted forms are host names with letters, digits and inner hyphens, four-part IPv4, and
// bracketed IPv6 (including an embedded IPv4 tail), each with an optional port.
TEST(JoinAddress, HostNameOrIpAddressWithAnOptionalPort) {
    const char* good[] = {
        "192.0.2.7",
        "192.0.2.7:1",
        "192.0.2.7:65535",
        "localhost",
        "Race-1.example.org",
        "example.org:2759",
        "a",
        "0.0.0.0",
        "[::1]",
        "[::1]:2759",
        "[2001:db8:0:0:0:0:0:1]",
        "[::ffff:192.0.2.7]:80",
        "xn--bcher-kva.example",
    };
    // nullopt means the address may be joined.
    for (const char* address : good) EXPECT_EQ(join_address_error(address), std::nullopt) << address;

    struct Case {
        std::string address;
        const char* error;
    } bad[] = {
        {"", "the join address is empty"},
        {"-basepath", "the join address begins with '-'"},
        {"-1", "the join address begins with '-'"},
        {"192.0.2.7:99999", "the join address's port is not a number from 1 to 65535"},
        {"192.0.2.7:65536", "the join address's port is not a number from 1 to 65535"},
        {"192.0.2.7:0", "the join address's port is not a number from 1 to 65535"},
        {"192.0.2.7:-1", "the join address's port is not a number from 1 to 65535"},
        {"192.0.2.7:", "the join address's port is not a number from 1 to 65535"},
        {"192.0.2.7:+80", "the join address's port is not a number from 1 to 65535"},
        {"192.0.2.7:000080", "the join address's port is not a number from 1 to 65535"},
        {"256.0.2.7", "the join address is not a host name or an IP address"},
        {"192.0.2", "the join address is not a host name or an IP address"},
        {"192.0.2.7.", "the join address is not a host name or an IP address"},
        {"host name", "the join address is not a host name or an IP address"},
        {"host-.org", "the join address is not a host name or an IP address"},
        {"a..b", "the join address is not a host name or an IP address"},
        {"h\xc3\xa9te", "the join address is not a host name or an IP address"},
        {"user@host", "the join address is not a host name or an IP address"},
        {":2759", "the join address is not a host name or an IP address"},
        {std::string(64, 'a') + ".org", "the join address is not a host name or an IP address"},
        {"::1", "an IPv6 join address must stand in brackets, as in [2001:db8::1]:2759"},
        {"[::1", "the join address opens a '[' that it does not close"},
        {"[]", "the join address holds no IPv6 address between its brackets"},
        {"[1::2::3]", "the join address holds no IPv6 address between its brackets"},
        {"[1:2:3:4:5:6:7:8:9]", "the join address holds no IPv6 address between its brackets"},
        {"[192.0.2.7]", "the join address holds no IPv6 address between its brackets"},
        {"[::1]x", "the join address goes on after its IPv6 address"},
        {"[::1]:0", "the join address's port is not a number from 1 to 65535"},
        {std::string(300, 'a'), "the join address is longer than 259 characters"},
    };
    // Messages are compared word for word, so rewording one breaks both this test and the refusal
    // test above.
    for (const auto& c : bad)
        EXPECT_EQ(join_address_error(c.address), std::optional<std::string>(c.error)) << c.address;
}

// The first argument is the XDG data folder, which may be null. An empty or null value falls back
// to .local/share under the home folder, and with no home either the result is an empty path.
TEST(ApplicationsFolder, XdgOrHomeFallback) {
    EXPECT_EQ(applications_folder("/x/data", "/home/u"), fs::path("/x/data/applications"));
    EXPECT_EQ(applications_folder("", "/home/u"), fs::path("/home/u/.local/share/applications"));
    EXPECT_EQ(applications_folder(nullptr, "/home/u"), fs::path("/home/u/.local/share/applications"));
    EXPECT_EQ(applications_folder(nullptr, ""), fs::path());
}

// For an installed build, the Exec line is the program alone, quoted because of the space. The
// link entry adds %u so the link is passed in, hides itself with NoDisplay, and claims the qoxa
// scheme through MimeType. The shortcut entry has neither, and orders its keys differently.
TEST(DesktopEntries, InstalledBuildByteExact) {
    const fs::path app = "/opt/zuno launcher";
    const std::pair<std::string, std::string> command = {"/opt/zuno launcher/zuno_launcher", ""};
    EXPECT_EQ(uri_desktop_entry(app, command),
              "[Desktop Entry]\n"
              "Name=ZUNO Launcher\n"
              "Type=Application\n"
              "Categories=Game;\n"
              "Path=/opt/zuno launcher\n"
              "Exec=\"/opt/zuno launcher/zuno_launcher\" %u\n"
              "Icon=/opt/zuno launcher/icons/icon.png\n"
              "Terminal=false\n"
              "StartupNotify=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/qoxa;\n");
    EXPECT_EQ(shortcut_desktop_entry(app, command),
              "[Desktop Entry]\n"
              "Comment=Launcher and package manager for ZUNO\n"
              "Terminal=false\n"
              "Name=ZUNO Launcher\n"
              "Type=Application\n"
              "Categories=Game;\n"
              "Path=/opt/zuno launcher\n"
              "Exec=\"/opt/zuno launcher/zuno_launcher\"\n"
              "Icon=/opt/zuno launcher/icons/icon.png\n");
}

TEST(DesktopEntries, DevelopmentTreeCarriesBothValues) {
    // In a development tree the pair is an interpreter and a script. Both become separate Exec
    // words, unquoted here since neither holds a reserved character.
    const std::string entry = uri_desktop_entry("/src/zuno", {"/usr/bin/env", "/src/zuno/zuno_launcher"});
    EXPECT_NE(entry.find("\nExec=/usr/bin/env /src/zuno/zuno_launcher %u\n"), std::string::npos) << entry;
}

// A program path as the Exec line carries it: quoted only when a character
// the line reserves is in it, escaped for the quotes and then for the key
// file; and read back as the same path, so start-up sees its own entry.
TEST(DesktopEntries, ExecQuotesOnlyWhatNeedsQuotingAndReadsBack) {
    // Two escape levels apply. Inside quotes, a backslash, double quote, dollar sign or backtick
    // gets a backslash. The key file then doubles every backslash and writes a newline as \n and a
    // tab as \t. So a path's backslash becomes four in the file, and "hi" becomes \\"hi\\". Any
    // space, quote, shell sign, ~, #, parenthesis, newline or tab forces the quotes.
    struct Case {
        const char* path;
        const char* exec;  // as it stands in the file
    } cases[] = {
        {"/usr/bin/zuno-launcher", "/usr/bin/zuno-launcher"},
        {"/home/ann/Games/zuno_launcher", "/home/ann/Games/zuno_launcher"},
        {"/opt/zuno launcher/zuno_launcher", "\"/opt/zuno launcher/zuno_launcher\""},
        {"/opt/say \"hi\"/zl", "\"/opt/say \\\\\"hi\\\\\"/zl\""},
        {"/opt/back\\slash/zl", "\"/opt/back\\\\\\\\slash/zl\""},
        {"/opt/$HOME/zl", "\"/opt/\\\\$HOME/zl\""},
        {"/opt/back`tick`/zl", "\"/opt/back\\\\`tick\\\\`/zl\""},
        {"/opt/line\nbreak/zl", "\"/opt/line\\nbreak/zl\""},
        {"/opt/tab\there/zl", "\"/opt/tab\\there/zl\""},
        {"/opt/it's/zl", "\"/opt/it's/zl\""},
        {"/opt/a;b&c|d/zl", "\"/opt/a;b&c|d/zl\""},
        {"/opt/~me/#1/(x)/zl", "\"/opt/~me/#1/(x)/zl\""},
        // A percent sign is doubled, quoted or not.
        {"/opt/100%/zl", "/opt/100%%/zl"},
        {"/opt/100% sure/zl", "\"/opt/100%% sure/zl\""},
        {"/opt/zuno \\ \"$`%\n/zl", "\"/opt/zuno \\\\\\\\ \\\\\"\\\\$\\\\`%%\\n/zl\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty second word means the Exec line holds only the program.
        const std::string entry = uri_desktop_entry("/opt", {c.path, ""});
        // Finds the exact Exec line with its trailing %u.
        EXPECT_NE(entry.find("\nExec=" + std::string(c.exec) + " %u\n"), std::string::npos) << entry;
        // desktop_entry_program must undo both escape levels and the doubled percent signs, and
        // get back the path it started from.
        EXPECT_EQ(desktop_entry_program(entry), c.path);
        // The shortcut entry's Exec line has no %u and must read back the same.
        EXPECT_EQ(desktop_entry_program(shortcut_desktop_entry("/opt", {c.path, ""})), c.path);
    }
    // An empty word needs its quotes; the development tree's second word
    // follows the same rules.
    EXPECT_EQ(desktop_exec_word(""), "\"\"");
    // desktop_exec joins the two words with one space and quotes each on its own rules.
    EXPECT_EQ(desktop_exec({"/usr/bin/env", "/src/my zuno/zuno_launcher"}),
              "/usr/bin/env \"/src/my zuno/zuno_launcher\"");
}

// Path and Icon are plain texts with the key file's escapes.
TEST(DesktopEntries, TextValuesEscapedForTheKeyFile) {
    // The third argument sets the icon path in place of the default under the app folder.
    const std::string entry = uri_desktop_entry("/opt/a\\b\nc", {"/usr/bin/zuno-launcher", ""}, " /icons/x.png ");
    // A backslash is doubled and a newline becomes \n in plain text values, with no quoting.
    EXPECT_NE(entry.find("\nPath=/opt/a\\\\b\\nc\n"), std::string::npos) << entry;
    // The key file escapes a leading and a trailing space as \s, since it would otherwise trim
    // them.
    EXPECT_NE(entry.find("\nIcon=\\s/icons/x.png\\s\n"), std::string::npos) << entry;
    // Every line break of the entry ends a line of its own.
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 11);
}

TEST(WindowsRegistration, InstalledBuildValues) {
    // The pair's empty second word still shows up in the command, as a quoted empty argument.
    const auto values =
        uri_registry_values("C:\\Games\\ZUNO Launcher", {"C:\\Games\\ZUNO Launcher\\zuno_launcher.exe", ""});
    // ASSERT stops here if the count differs, so the loop below never indexes past expected.
    ASSERT_EQ(values.size(), 4u);
    // The key's default value names the protocol, and an empty "URL Protocol" value marks it as a
    // URL scheme. DefaultIcon points at icons\icon.ico in the app folder. The open command quotes
    // the program, the second word (even when empty) and %1, which is the link.
    const RegistryValue expected[] = {
        {"Software\\Classes\\qoxa", "", "URL:ZUNO Launcher protocol"},
        {"Software\\Classes\\qoxa", "URL Protocol", ""},
        {"Software\\Classes\\qoxa\\DefaultIcon", "", "C:\\Games\\ZUNO Launcher\\icons\\icon.ico"},
        {"Software\\Classes\\qoxa\\shell\\open\\command", "",
         "\"C:\\Games\\ZUNO Launcher\\zuno_launcher.exe\" \"\" \"%1\""},
    };
    // The index in each message shows which of the four values differs.
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].key, expected[i].key) << i;
        EXPECT_EQ(values[i].name, expected[i].name) << i;
        EXPECT_EQ(values[i].data, expected[i].data) << i;
    }
}

TEST(WindowsShortcut, HelperCommandLine) {
    const std::pair<std::string, std::string> command = {"C:\\Z\\zuno_launcher.exe", ""};
    // An empty folder gives a bare helper.exe. A non-empty one is joined to it with a backslash,
    // as the second call shows. The empty second word stays its own element after -args, so the
    // helper still sees a value there. The icon path is built from the app folder, and -shortcut
    // is the last element.
    EXPECT_EQ(shortcut_helper_command("", "C:\\Z", command),
              (std::vector<std::string>{"helper.exe", "-path", "C:\\Z", "-command", "C:\\Z\\zuno_launcher.exe", "-args",
                                        "", "-icon", "C:\\Z\\icons\\icon.ico", "-shortcut"}));
    EXPECT_EQ(shortcut_helper_command("dist/win64", "C:\\src", {"C:\\Py\\python.exe", "C:\\src\\zuno_launcher"}),
              (std::vector<std::string>{"dist/win64\\helper.exe", "-path", "C:\\src", "-command", "C:\\Py\\python.exe",
                                        "-args", "C:\\src\\zuno_launcher", "-icon", "C:\\src\\icons\\icon.ico",
                                        "-shortcut"}));
}

}  // namespace
}  // namespace zuno
