// Share files and links: their exact text, reading them back, refusing
// damaged or hostile ones, and how a share stands against a catalog.
#include "model/preset_share.hpp"
#include "core/json_io.hpp"
#include "model/start.hpp"

#include <gtest/gtest.h>

namespace zuno {
namespace {

// Sixty-four lower-case hex digits, the length of a SHA-256 digest written in hex; the upper-case
// case below shows that only lower case is accepted.
const std::string SHA_A(64, 'a');
// Differs from SHA_A only in content, so any comparison that mixes up the two digests shows up as
// a wrong row or a wrong record.
const std::string SHA_B = std::string(63, 'b') + "0";
// Two repository addresses for the shared packages; MAIN is also passed on its own to
// compare_share below.
const std::string MAIN = "https://dist.example.org/packages.json";
const std::string COMMUNITY = "https://repo.example.org/index.json";

// The reference share for the file, link and edit tests. Both flags are set explicitly, so a round
// trip that lost either one would fail the equality checks.
PresetShare two_packages() {
    PresetShare share;
    share.name = "Friday Night";
    share.root = true;
    share.writable = false;
    share.packages = {{"io_tracks", "1.2", SHA_A, MAIN}, {"club_cars", "3.05a-1", SHA_B, COMMUNITY}};
    return share;
}

// The expected text fixes four-space indentation and the member order: format, version, name,
// root, writable, packages, then name, version, sha256, repository in each package.
TEST(PresetShare, FileTextIsTheLaunchersFormatAndReadsBack) {
    const std::string text = share_file_text(two_packages());
    EXPECT_EQ(text,
              "{\n"
              "    \"format\": \"zuno-preset\",\n"
              "    \"version\": 1,\n"
              "    \"name\": \"Friday Night\",\n"
              "    \"root\": true,\n"
              "    \"writable\": false,\n"
              "    \"packages\": [\n"
              "        {\n"
              "            \"name\": \"io_tracks\",\n"
              "            \"version\": \"1.2\",\n"
              "            \"sha256\": \"" +
                  SHA_A +
                  "\",\n"
                  "            \"repository\": \"https://dist.example.org/packages.json\"\n"
                  "        },\n"
                  "        {\n"
                  "            \"name\": \"club_cars\",\n"
                  "            \"version\": \"3.05a-1\",\n"
                  "            \"sha256\": \"" +
                  SHA_B +
                  "\",\n"
                  "            \"repository\": \"https://repo.example.org/index.json\"\n"
                  "        }\n"
                  "    ]\n"
                  "}");
    // parse_share returns either a PresetShare or a ShareError, and the error's message is
    // streamed out when the check fails.
    const auto back = parse_share(text);
    ASSERT_TRUE(std::holds_alternative<PresetShare>(back)) << std::get<ShareError>(back).message;
    // Equality covers every field and the order of the packages, so reading the text back must
    // restore both.
    EXPECT_EQ(std::get<PresetShare>(back), two_packages());
}

TEST(PresetShare, LinkCarriesTheWholeShare) {
    // The link is the fixed prefix followed by an encoded payload.
    const std::string link = share_link(two_packages());
    ASSERT_TRUE(link.starts_with("qoxa://preset/"));
    // The search starts after the prefix, whose own slashes are allowed; no '+', '/' or '=' after
    // it means the payload uses the URL alphabet without padding.
    EXPECT_EQ(link.find_first_of("+/=", std::string("qoxa://preset/").size()), std::string::npos) << link;
    EXPECT_TRUE(is_share_link(link));
    // A trailing slash after the payload must be tolerated and give the same share.
    for (const std::string& form : {link, link + "/"}) {
        const auto back = parse_share_link(form);
        ASSERT_TRUE(std::holds_alternative<PresetShare>(back)) << std::get<ShareError>(back).message;
        EXPECT_EQ(std::get<PresetShare>(back), two_packages());
    }
}

// Checks base64url both ways on known pairs, and checks that the decoder returns nullopt rather
// than guessing on text that is not canonical.
TEST(PresetShare, Base64UrlRoundTripsAndRefusesOtherText) {
    const struct {
        std::string bytes;
        std::string text;
    } pairs[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xff", "--__"}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(base64url_encode(pair.bytes), pair.text);
        EXPECT_EQ(base64url_decode(pair.text), pair.bytes);
    }
    // Each of these is refused for its own reason. "Zg==" has padding. "Z" is one leftover
    // character, which cannot hold a byte. '+' and '/' come from the standard alphabet, and the
    // space is not in either alphabet. In "Zh", 'h' is 33, binary 100001, and its low four bits
    // are dropped when decoding one byte; they must be zero, so they are not.
    for (const std::string bad : {"Zg==", "Z", "Zm9v+", "Zm/v", "Zh", "Zm9 v"})
        EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
}

// A valid document with one thing changed.
std::string edited(const std::function<void(Json&)>& edit) {
    // The document is the reference share's own text, so only the edit makes it invalid. dump()
    // writes compact JSON, so parse_share must not depend on the launcher's layout.
    Json document = parse_json(share_file_text(two_packages()));
    edit(document);
    return document.dump();
}

TEST(PresetShare, HostileOrDamagedSharesAreRefusedWithTheirReason) {
    // Fifty nested arrays under a member the reader never uses, so the refusal can only come from
    // the nesting limit.
    std::string deep = "{\"format\":\"zuno-preset\",\"version\":1,\"name\":\"x\",\"packages\":[],\"junk\":";
    deep += std::string(50, '[') + std::string(50, ']') + "}";
    // The padding alone is SHARE_MAX_BYTES spaces, so with the rest of the document the text
    // exceeds the limit whatever its exact value.
    std::string huge = edited([](Json& d) { d["padding"] = std::string(SHARE_MAX_BYTES, ' '); });
    // Each case is matched on a substring of its reason, so the wording around the reason may
    // change without breaking the test.
    const struct {
        const char* label;
        std::string text;
        std::string reason;
    } cases[] = {
        {"oversized", huge, "larger than 256 KiB"},
        {"deep", deep, "nested too deeply"},
        {"not json", "{\"format\": ", "not a JSON document"},
        {"other json", "[1, 2]", "not a preset share"},
        {"other format", edited([](Json& d) { d["format"] = "zuno-config"; }), "not a preset share"},
        {"newer format", edited([](Json& d) { d["version"] = 2; }), "made by a newer launcher (format version 2)"},
        {"format version as text", edited([](Json& d) { d["version"] = "1"; }), "format version is missing"},
        {"no name", edited([](Json& d) { d.erase("name"); }), "names no preset"},
        {"name without letters", edited([](Json& d) { d["name"] = "--"; }), "no letter or digit"},
        {"flag not boolean", edited([](Json& d) { d["root"] = 1; }), "'root' is not true or false"},
        {"packages not a list", edited([](Json& d) { d["packages"] = Json::object(); }), "no list of packages"},
        {"traversal", edited([](Json& d) { d["packages"][0]["name"] = ".."; }), "not a plain file name"},
        {"slash", edited([](Json& d) { d["packages"][0]["name"] = "../../etc"; }), "not a plain file name"},
        {"absolute", edited([](Json& d) { d["packages"][0]["name"] = "/tmp"; }), "not a plain file name"},
        {"version file", edited([](Json& d) { d["packages"][0]["name"] = "x.VER"; }), "launcher's own files"},
        {"digest file", edited([](Json& d) { d["packages"][0]["name"] = "x.sha256"; }), "launcher's own files"},
        {"built in", edited([](Json& d) { d["packages"][0]["name"] = "local"; }), "built in"},
        {"platform", edited([](Json& d) { d["packages"][0]["name"] = "zuno_win64"; }), "built in"},
        {"long name", edited([](Json& d) { d["packages"][0]["name"] = std::string(129, 'n'); }), "too long"},
        {"long version", edited([](Json& d) { d["packages"][0]["version"] = std::string(65, '1'); }), "too long"},
        {"twice", edited([](Json& d) { d["packages"][1]["name"] = "io_tracks"; }), "listed twice"},
        // Texts that would forge a log line or drive the terminal.
        {"line in a name", edited([](Json& d) { d["packages"][0]["name"] = "a\nShared preset imported."; }),
         "control character"},
        {"escape in a version", edited([](Json& d) { d["packages"][0]["version"] = "1\x1b[2J"; }), "control character"},
        {"C1 in a version", edited([](Json& d) { d["packages"][0]["version"] = "1\xc2\x9b"; }), "control character"},
        {"line in the preset's name", edited([](Json& d) { d["name"] = "Race\rNight"; }), "control character"},
        {"upper-case digest", edited([](Json& d) { d["packages"][0]["sha256"] = std::string(64, 'A'); }), "no SHA-256"},
        {"short digest", edited([](Json& d) { d["packages"][0]["sha256"] = "abc"; }), "no SHA-256"},
        {"file address", edited([](Json& d) { d["packages"][0]["repository"] = "file:///etc/passwd"; }),
         "must begin with http:// or https://"},
        {"no host", edited([](Json& d) { d["packages"][0]["repository"] = "https:///x"; }), "names no host"},
        {"entry not object", edited([](Json& d) { d["packages"][0] = "io_tracks"; }), "not an object"},
        {"no digest", edited([](Json& d) { d["packages"][0].erase("sha256"); }), "no text 'sha256'"},
    };
    // Every case must be refused. A success fails at once through ASSERT, before the message is
    // read.
    for (const auto& each : cases) {
        const auto result = parse_share(each.text);
        ASSERT_TRUE(std::holds_alternative<ShareError>(result)) << each.label;
        const std::string& message = std::get<ShareError>(result).message;
        // Every refusal starts with the same fixed sentence, whatever the reason.
        EXPECT_TRUE(message.starts_with("This preset share cannot be used: ")) << each.label << ": " << message;
        EXPECT_NE(message.find(each.reason), std::string::npos) << each.label << ": " << message;
    }
    // A refused name is shown safely.
    const auto shown = parse_share(edited([](Json& d) { d["packages"][0]["name"] = "a/\n\u202eb"; }));
    // The refused name mixes a slash, a newline and a right-to-left override character; the
    // message that quotes it must not carry the newline as is.
    ASSERT_TRUE(std::holds_alternative<ShareError>(shown));
    EXPECT_EQ(std::get<ShareError>(shown).message.find('\n'), std::string::npos);
}

TEST(PresetShare, DamagedLinksAreRefused) {
    // A valid link, cut or padded below to build damaged ones.
    const std::string good = share_link(two_packages());
    const struct {
        const char* label;
        std::string link;
        std::string reason;
    } cases[] = {
        {"not base64", "qoxa://preset/not*base64", "not base64url"},
        {"padding", good + "==", "not base64url"},
        {"cut", good.substr(0, good.size() - 7), ""},
        {"too long", "qoxa://preset/" + std::string(SHARE_MAX_LINK, 'A'), "longer than 16384"},
        {"not json", "qoxa://preset/" + base64url_encode("hello"), "not a JSON document"},
        {"other link", "qoxa://join/1.2.3.4", "not a qoxa://preset/ link"},
    };
    // Unlike the file cases, no common prefix is required here, only the reason.
    for (const auto& each : cases) {
        const auto result = parse_share_link(each.link);
        ASSERT_TRUE(std::holds_alternative<ShareError>(result)) << each.label;
        EXPECT_NE(std::get<ShareError>(result).message.find(each.reason), std::string::npos)
            << each.label << ": " << std::get<ShareError>(result).message;
    }
}

TEST(PresetShare, OlderFormatVersionsAndUnknownMembersAreRead) {
    // Later launchers may add members: this one reads what it knows.
    const auto result = parse_share(edited([](Json& d) {
        d["comment"] = "made for the Friday race";
        d["packages"][0]["size"] = 1234;
    }));
    ASSERT_TRUE(std::holds_alternative<PresetShare>(result)) << std::get<ShareError>(result).message;
    // The extra members are dropped, and the result equals the reference share exactly.
    EXPECT_EQ(std::get<PresetShare>(result), two_packages());
}

// Each shared package gets a row that compares it with the catalog record of the same name, that
// record's repository, and what is installed.
TEST(PresetShare, EachPackageStandsAgainstTheCatalogAndTheInstalledState) {
    PresetShare share;
    share.name = "race";
    const std::string disabled = "https://off.example.org/index.json";
    const std::string unknown = "https://new.example.org/index.json";
    share.packages = {
        {"same", "1.2", SHA_A, MAIN},   {"same_unchecked", "2", SHA_A, MAIN}, {"installed", "1", SHA_A, MAIN},
        {"older", "1.10", SHA_A, MAIN}, {"newer", "1.2", SHA_A, COMMUNITY},   {"rebuilt", "1.2", SHA_A, MAIN},
        {"missing", "1", SHA_A, MAIN},  {"folder", "1", SHA_A, MAIN},         {"off", "1", SHA_A, disabled},
        {"fresh", "1", SHA_A, unknown}, {"fresh_too", "1", SHA_B, unknown},
    };
    // The last field of PackageRecord is true only for "folder"; that record has no address or
    // version and comes out as missing.
    PackageMap packages;
    packages.append("same", PackageRecord{"u", "same.zip", "", "1.2", SHA_A, false});
    // No digest in the catalog, yet the row is "same": a matching version is enough when the
    // catalog gives no digest.
    packages.append("same_unchecked", PackageRecord{"u", "s.zip", "", "2", "", false});
    packages.append("installed", PackageRecord{"u", "i.zip", "", "1", SHA_A, false});
    // Shared 1.10 against catalog 1.9 gives "older", so versions are compared by number part by
    // part. As text, "1.10" would sort before "1.9".
    packages.append("older", PackageRecord{"u", "o.zip", "", "1.9", SHA_B, false});
    // Shared from COMMUNITY, which is a known repository, so this row compares versions instead of
    // reporting a new repository.
    packages.append("newer", PackageRecord{"u", "n.zip", "", "1.3", SHA_B, false});
    // Same version but a different digest: another archive of version 1.2.
    packages.append("rebuilt", PackageRecord{"u", "r.zip", "", "1.2", SHA_B, false});
    packages.append("folder", PackageRecord{"", "folder.zip", "", "", "", true});
    // The catalog lists "off", but its repository is disabled, so the row asks for that repository
    // as if it were new.
    packages.append("off", PackageRecord{"u", "off.zip", "", "1", SHA_A, false});
    RepoMap repos;
    // All three addresses are registered, and only the disabled one carries the flag; "unknown" is
    // never registered.
    for (const std::string& url : {MAIN, COMMUNITY, disabled}) {
        RepoRecord record;
        record.url = url;
        record.disabled = url == disabled;
        repos.append(url, record);
    }

    // Stands in for the installed state. Only "installed" matches both version and digest. "same"
    // has another digest and "older" has no digest, so both report not installed.
    const auto installed = [](const std::string& name) -> std::optional<InstalledPackage> {
        if (name == "installed") return InstalledPackage{"1", SHA_A};
        if (name == "same") return InstalledPackage{"1.2", SHA_B};  // another archive
        if (name == "older") return InstalledPackage{"1.10", ""};   // digest not known
        return std::nullopt;
    };
    const auto rows = compare_share(share, packages, repos, MAIN, installed);
    const struct {
        ShareKind kind;
        std::string available;
        bool installed;
    } expected[] = {
        {ShareKind::same, "1.2", false},        {ShareKind::same, "2", false},
        {ShareKind::same, "1", true},           {ShareKind::older, "1.9", false},
        {ShareKind::newer, "1.3", false},       {ShareKind::other_archive, "1.2", false},
        {ShareKind::missing, "", false},        {ShareKind::missing, "", false},
        {ShareKind::new_repository, "", false}, {ShareKind::new_repository, "", false},
        {ShareKind::new_repository, "", false},
    };
    // One row per shared package, in the share's order.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].pinned, share.packages[i]);
        EXPECT_EQ(rows[i].kind, expected[i].kind) << rows[i].pinned.name;
        EXPECT_EQ(rows[i].available, expected[i].available) << rows[i].pinned.name;
        EXPECT_EQ(rows[i].installed, expected[i].installed) << rows[i].pinned.name;
    }
    // Each address appears once, in first-seen order, although two packages use "unknown".
    EXPECT_EQ(new_repositories(rows), (std::vector<std::string>{disabled, unknown}));

    // The installed flag and both versions appear in the text only where the row holds them.
    EXPECT_EQ(share_row_text(rows[0]), "same: Same version (1.2)");
    EXPECT_EQ(share_row_text(rows[2]), "installed: Same version (1, installed)");
    EXPECT_EQ(share_row_text(rows[3]), "older: Older version available (shared 1.10, available 1.9)");
    EXPECT_EQ(share_row_text(rows[4]), "newer: Newer version available (shared 1.2, available 1.3)");
    EXPECT_EQ(share_row_text(rows[5]), "rebuilt: Another archive of this version (shared 1.2, available 1.2)");
    EXPECT_EQ(share_row_text(rows[6]), "missing: Not in the catalog (shared 1)");
    EXPECT_EQ(share_row_text(rows[9]), "fresh: From a repository not used yet (" + unknown + ")");
}

// pinned_record keeps the catalog's download address and file name. It takes the version and
// digest from the pin, so SHA_B from the catalog is replaced by SHA_A.
TEST(PresetShare, APinnedRecordOnlyAcceptsThePinnedArchive) {
    const PackageRecord catalog{"https://x/p.zip", "p.zip", "desc", "2", SHA_B, false};
    const PackageRecord pinned = pinned_record(catalog, {"p", "1", SHA_A, MAIN});
    EXPECT_EQ(pinned.url, catalog.url);
    EXPECT_EQ(pinned.file, catalog.file);
    EXPECT_EQ(pinned.version, "1");
    EXPECT_EQ(pinned.checksum, SHA_A);
}

TEST(PresetShareArguments, ARelativeShareFileIsNamedFromTheFolderItWasGivenIn) {
    // Read before the call, because relative arguments are joined to this same folder.
    const std::string here = std::filesystem::current_path().string();
    // Only bare relative paths ending in .zunopreset are joined to the folder, and "../" is kept
    // without being resolved. The program name, absolute paths, file: addresses, links and other
    // files pass through unchanged.
    const std::vector<std::string> given{
        "zuno_launcher",        "race.zunopreset",    "../b.zunopreset", "/srv/c.zunopreset",
        "file:///d.zunopreset", "qoxa://preset/eyJ9", "notes.txt",       "qoxa://download/x.zip,http://h/x.zip"};
    const std::vector<std::string> expected{"zuno_launcher",
                                            (std::filesystem::path(here) / "race.zunopreset").string(),
                                            (std::filesystem::path(here) / "../b.zunopreset").string(),
                                            "/srv/c.zunopreset",
                                            "file:///d.zunopreset",
                                            "qoxa://preset/eyJ9",
                                            "notes.txt",
                                            "qoxa://download/x.zip,http://h/x.zip"};
    // The output keeps the arguments' count and order, so positions map one to one.
    EXPECT_EQ(with_absolute_share_paths(given), expected);
}

}  // namespace
}  // namespace zuno
